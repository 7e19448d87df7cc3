#!/usr/bin/env bash
# Cross-builds the import module and the stand-in host for 64-bit Windows and
# runs the end-to-end import check under Wine.
# usage: scripts/windows_check.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)  # Wine wants absolute paths
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVEDIZAVO_TESTS=OFF -DVEDIZAVO_TOOLS=OFF -DVEDIZAVO_BENCH=OFF
cmake --build "$build" --target vedizavo_module import_check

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
exit $status
