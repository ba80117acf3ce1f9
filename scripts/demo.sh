#!/usr/bin/env bash
# The demonstration run: a 5 s test recording through kd-process with the demonstration
# voice model and singing detector. Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail
build=${1:-build/default}
engine="$build/bin/engine"
out="$build/demo"
mkdir -p "$out"
# A spoken-range tone with a short pause, as a stand-in for a real recording.
sox -n -r 48000 -c 2 -b 16 "$out/input.wav" synth 2 sine 220 gain -6 pad 0 0.5 synth 2.5 sine 440 gain -9
"$engine/kd-process" "$out/input.wav" "$out/output.wav" \
    -m "$engine/models/dfn3/dfn3_stream_int8.onnx" -d "$engine/models/detector/detector_v1.onnx" \
    --mute-female-singing
echo "demo: wrote $out/output.wav"
