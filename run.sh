#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the main job on the bundled
# demonstration models: the offline tool filters a generated test recording, then the desktop
# program starts (under a private X server when there is no display: it writes a screenshot).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
./scripts/demo.sh build/default "$@"
exec ./scripts/desktop.sh build/default
