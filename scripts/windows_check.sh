#!/usr/bin/env bash
# Cross-builds the import module, the stand-in host and the vedizavo program
# for 64-bit Windows and runs the end-to-end import check, 'vedizavo.exe info'
# and 'vedizavo.exe import' under Wine.
# usage: scripts/windows_check.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)  # Wine wants absolute paths
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# The program's header-only libraries (CLI11, nlohmann-json, stb) are the
# build machine's, linked into a folder of their own: all of /usr/include
# would bring the build machine's C library headers along.
headers="$build/header-only"
mkdir -p "$headers"
for lib in CLI nlohmann stb; do
  [ -e "/usr/include/$lib" ] || { echo "windows_check: /usr/include/$lib is missing (scripts/setup.sh)" >&2; exit 1; }
  ln -sfn "/usr/include/$lib" "$headers/$lib"
done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVEDIZAVO_TESTS=OFF -DVEDIZAVO_TOOLS=ON -DVEDIZAVO_BENCH=OFF -DVEDIZAVO_HEADER_ONLY_INCLUDE="$headers"
cmake --build "$build" --target vedizavo_module import_check vedizavo_cli

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The server is started and stopped around the run, so nothing of Wine's
# lingers holding this script's output open.
stop_wine() { "$wineserver" -k >/dev/null 2>&1 || true; "$wineserver" -w >/dev/null 2>&1 || true; }
trap stop_wine EXIT
mkdir -p "$WINEPREFIX"
timeout 300 "$wine" wineboot -i >"$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log"; exit 1; }

# Windows paths of the files, through Wine's Z: drive.
winpath() { echo "Z:${1//\//\\}"; }
out="$build/crate.imported.lwo"
rm -f "$out"
status=0
timeout 300 "$wine" "$build/host/import_check.exe" "$(winpath "$build/src/plugin/VedizAvo.p")" \
  "$(winpath "$root/examples/crate.morla")" "$(winpath "$out")" "$(winpath "$root/examples")" \
  >"$build/import_check.log" 2>&1 || status=$?
cat "$build/import_check.log"
[ $status -eq 0 ] || exit $status

# The program itself: a summary of the example and the main job.
exe="$build/tools/vedizavo.exe"
timeout 300 "$wine" "$exe" info "$(winpath "$root/examples/crate.lwo")" >"$build/info.log" 2>&1 || status=$?
cat "$build/info.log"
grep -q "LWO2 object, 1 layer, 8 points, 6 polygons, 3 surfaces" "$build/info.log" || { echo "windows_check: vedizavo.exe info" >&2; exit 1; }
out="$build/crate.exe-imported.lwo"
rm -f "$out"
timeout 300 "$wine" "$exe" import "$(winpath "$root/examples/crate.morla")" -o "$(winpath "$out")" \
  --content "$(winpath "$root/examples")" >"$build/import.log" 2>&1 || status=$?
cat "$build/import.log"
grep -q "result 0: success" "$build/import.log" && [ -s "$out" ] || { echo "windows_check: vedizavo.exe import" >&2; exit 1; }
# Its UV picture over the example's TGA image (this build reads TGA, not
# PNG or JPEG: no libpng or libjpeg for mingw).
picture="$build/crate.uv.png"
rm -f "$picture"
(cd "$root/examples" && timeout 300 "$wine" "$exe" uv "$(winpath "$out")" -o "$(winpath "$picture")" \
  --content "$(winpath "$root/examples")") >"$build/uv.log" 2>&1 || status=$?
cat "$build/uv.log"
grep -q "over .*wood.tga" "$build/uv.log" && [ -s "$picture" ] || { echo "windows_check: vedizavo.exe uv" >&2; exit 1; }
exit $status
