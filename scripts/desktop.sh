#!/usr/bin/env bash
# Starts the desktop program over the real backend, with the sound filter beside it.
# In a graphical session it opens the window. With no display it runs under a private X server,
# writes a screenshot of the home screen into the build tree, and stops.
# Usage: scripts/desktop.sh BUILD_DIR
set -euo pipefail
build=${1:-build/default}
prog="$build/bin/sorvil_desktop"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$prog"
fi

out="$build/desktop-run"
rm -rf "$out"
mkdir -p "$out/run" "$out/config/Sorvil" "$out/state"
chmod 700 "$out/run"
# A settings file of its own, so the home screen shows without onboarding and nothing of the
# user's is touched.
printf '{"gender": "man", "lang": "en"}\n' >"$out/config/Sorvil/settings.json"

pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 number <&"$fd" || { echo "desktop: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number" XDG_RUNTIME_DIR="$PWD/$out/run" XDG_CONFIG_HOME="$PWD/$out/config"
export XDG_STATE_HOME="$PWD/$out/state" QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software
unset DBUS_SESSION_BUS_ADDRESS

"$prog" >"$out/sorvil_desktop.log" 2>&1 &
app=$!
pids=("$app" "${pids[@]}")
window=""
for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --name '^Sorvil$' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    kill -0 "$app" 2>/dev/null || { echo "desktop: sorvil_desktop ended early, see $out/sorvil_desktop.log" >&2; exit 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "desktop: no window appeared" >&2; exit 1; }
sleep 2
import -window "$window" "$out/home.png"
kill -TERM "$app"
wait "$app" || true
echo "desktop: sorvil_desktop ran under a private X server; its home screen is in $out/home.png"
