#!/usr/bin/env bash
# The app's link-saving middle stage with real components: ffmpeg decodes a generated test
# video to 32-bit float stereo at 48000 Hz, kd-process filters it in raw mode, and ffmpeg
# encodes the result to AAC at 160 kbit/s in M4A. Checks exit codes, duration and the audio.
set -euo pipefail
tool="$SORVIL_ENGINE_DIR/kd-process"
models="$SORVIL_TEST_MODELS_DIR"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# A 3 s test video with a 440 Hz tone at 44.1 kHz mono, so that decoding really converts.
"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=3" \
    -f lavfi -i "testsrc=size=160x120:rate=10:duration=3" \
    -map 1:v -map 0:a -c:v mpeg4 -c:a aac -b:a 128k -shortest in.mp4

duration() { ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 "$1"; }

# pipeline NAME KD-PROCESS-ARGS...: decode | kd-process --raw | encode; every stage must exit 0.
pipeline() {
    local name=$1
    shift
    set +e
    "${ff[@]}" -i in.mp4 -vn -f f32le -ac 2 -ar 48000 - |
        "$tool" "$@" --raw --channels 2 --rate 48000 2>"$name.log" |
        "${ff[@]}" -f f32le -ac 2 -ar 48000 -i - -c:a aac -b:a 160k "$name.m4a"
    local st=("${PIPESTATUS[@]}")
    set -e
    if [ "${st[*]}" != "0 0 0" ]; then
        echo "FAIL $name: exit codes ${st[*]}"; cat "$name.log"; exit 1
    fi
    grep -q "^model=\".*\" channels=2 frames=$in_frames latency=[0-9]* run_errors=0\$" "$name.log" ||
        { echo "FAIL $name: statistics line"; cat "$name.log"; exit 1; }
    local din dout
    din=$(duration in.mp4)
    dout=$(duration "$name.m4a")
    /usr/bin/python3 -c "import sys; a, b = map(float, sys.argv[1:]); sys.exit(abs(a - b) > 0.05)" \
        "$din" "$dout" || { echo "FAIL $name: duration $dout, input $din"; exit 1; }
    "${ff[@]}" -i "$name.m4a" -f f32le -ac 2 -ar 48000 "$name.f32"
}

# level FILE FROM TO: RMS of a decoded f32 stereo stream between two times in seconds.
level() {
    /usr/bin/python3 - "$@" <<'PY'
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype="<f4")
a, b = (int(float(t) * 48000) * 2 for t in sys.argv[2:4])
print(float(np.sqrt(np.mean(x[a:b].astype(np.float64) ** 2))))
PY
}

"${ff[@]}" -i in.mp4 -vn -f f32le -ac 2 -ar 48000 in.f32
ref=$(level in.f32 0.2 2.8)
in_frames=$(($(stat -c %s in.f32) / 8))

# Half gain, with the app's own options and a detector that never fires.
pipeline half -m "$models/gain_half.onnx" -d "$models/det_never.onnx" --mute-female-singing --fail-closed
got=$(level half.f32 0.2 2.8)
/usr/bin/python3 -c "import sys; r = float(sys.argv[2]) / float(sys.argv[1]); print('gain_half ratio', r); sys.exit(not 0.45 < r < 0.55)" \
    "$ref" "$got" || { echo "FAIL half: level $got against $ref"; exit 1; }

# A detector that always hears singing mutes everything after its first decisions.
pipeline muted -m "$models/identity.onnx" -d "$models/det_always.onnx" --mute-female-singing --fail-closed
got=$(level muted.f32 1.0 2.8)
/usr/bin/python3 -c "import sys; r = float(sys.argv[2]) / float(sys.argv[1]); print('muted ratio', r); sys.exit(not r < 0.01)" \
    "$ref" "$got" || { echo "FAIL muted: level $got against $ref"; exit 1; }

# Without the lossy encoder the delay-line model gives back the decoded samples exactly.
"${ff[@]}" -i in.mp4 -vn -f f32le -ac 2 -ar 48000 - |
    "$tool" -m "$models/delay.onnx" --raw --channels 2 --rate 48000 2>delay.log >delay.f32
cmp in.f32 delay.f32 || { echo "FAIL delay: samples differ"; cat delay.log; exit 1; }
echo "ffmpeg pipeline: ok"
