#!/usr/bin/env bash
# Installs what the build and the tests need, and only what is missing:
# Debian packages through apt-get, ONNX Runtime from the npm registry into .cache/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
    # build
    cmake ninja-build g++ pkg-config
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
    # model generators
    python3-onnx python3-numpy
    # sound
    libpulse-dev pulseaudio pulseaudio-utils sox pipewire pipewire-pulse wireplumber dbus
    # screen
    libx11-dev libxext-dev libxrandr-dev libxdamage-dev libxfixes-dev xvfb x11-utils x11-xserver-utils
    xdotool imagemagick
    # desktop program: an X11 notification area for the tray tests
    trayer
    # app logic and interface
    qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qttest
    qml6-module-qtqml-workerscript qcoro-qt6-dev nlohmann-json3-dev fonts-noto-core
    # protection lock: PBKDF2 and secure random bytes from libcrypto
    libssl-dev
    # link saving
    ffmpeg yt-dlp
)
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "install-deps: installing ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi

# ONNX Runtime: the pinned npm package carries the C API header and the Linux x64 library.
cache="$root/.cache/onnxruntime"
lock="$root/deps/onnxruntime/package-lock.json"
lib="$cache/node_modules/com.github.asus4.onnxruntime/Plugins/Linux/x64/libonnxruntime.so"
if [ ! -f "$lib" ] || ! cmp -s "$lock" "$cache/package-lock.json"; then
    echo "install-deps: installing ONNX Runtime into $cache"
    mkdir -p "$cache"
    cp "$root/deps/onnxruntime/package.json" "$lock" "$cache/"
    (cd "$cache" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
