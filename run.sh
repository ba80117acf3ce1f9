#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the main job on the bundled
# demonstration models: the offline tool filters a generated test recording.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
exec ./scripts/demo.sh build/default "$@"
