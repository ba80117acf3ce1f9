#!/usr/bin/env bash
# Installs the build under a temporary prefix and checks what lands there: the program and its
# link, the sound filter and its models beside it, the desktop file and the icons, and that
# every library the programs need is found from the installed place.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
app="$prefix/lib/sorvil"
fail=0
for f in "$app/sorvil_desktop" "$app/lib/libapp.so" "$app/engine/sorvil-filter" \
         "$app/engine/models" "$prefix/share/applications/sorvil.desktop" \
         "$prefix/share/icons/hicolor/256x256/apps/sorvil.png" \
         "$prefix/share/icons/hicolor/16x16/apps/sorvil.png"; do
    [ -e "$f" ] || { echo "missing: $f"; fail=1; }
done
# The bundled runtime library goes with its licence texts, where the licences screen finds them.
for f in onnxruntime-LICENSE.txt onnxruntime-ThirdPartyNotices.txt; do
    [ -s "$app/licences/$f" ] || { echo "missing or empty: licences/$f"; fail=1; }
done
grep -q "MIT License" "$app/licences/onnxruntime-LICENSE.txt" 2>/dev/null ||
    { echo "licences/onnxruntime-LICENSE.txt is not the runtime's licence"; fail=1; }
[ "$(readlink "$prefix/bin/sorvil_desktop")" = "../lib/sorvil/sorvil_desktop" ] ||
    { echo "bin/sorvil_desktop is not the link to the program"; fail=1; }
grep -qx 'Exec=sorvil_desktop' "$prefix/share/applications/sorvil.desktop" || { echo "Exec"; fail=1; }
grep -qx 'Icon=sorvil' "$prefix/share/applications/sorvil.desktop" || { echo "Icon"; fail=1; }
# The icons are the sizes they say.
size=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/48x48/apps/sorvil.png")
[ "$size" = 48x48 ] || { echo "48x48 icon is $size"; fail=1; }
# Libraries from the install itself, not the build tree.
for exe in "$app/sorvil_desktop" "$app/engine/sorvil-filter"; do
    missing=$(ldd "$exe" | grep 'not found' || true)
    [ -z "$missing" ] || { echo "$exe: $missing"; fail=1; }
    if ldd "$exe" | grep -q "$build/bin/lib"; then
        echo "$exe still loads from the build tree"; fail=1
    fi
done
exit $fail
