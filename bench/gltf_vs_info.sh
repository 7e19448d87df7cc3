#!/bin/sh
# The glTF export of the textured 1000 x 1000 grid (998,001 quads in three
# surfaces, a UV map with per-polygon values on every other quad) as whole
# processes, each figure beside the load alone, measured in the same run:
#   1. `vedizavo convert GRID grid.glb` against `vedizavo info GRID` (the
#      load): median wall and CPU time of RUNS fresh processes, and the ratio
#      (goal: at most 3)
#   2. peak RSS of the two (/usr/bin/time), against the goal of at most twice
#      the load's plus the output's size
#   3. with the benchmark binary built: SaveGltf against LoadObject and
#      against one fwrite of the same bytes, in one process
#
# Usage: bench/gltf_vs_info.sh [BUILD_DIR] [WORK_DIR] [RUNS]
# BUILD_DIR defaults to build (configured with -DVEDIZAVO_BENCH=ON), WORK_DIR
# to /tmp/vedizavo_gltf_speed (about 200 MB), RUNS to 5.
set -eu
build=${1:-build}
work=${2:-/tmp/vedizavo_gltf_speed}
runs=${3:-5}
cli=$build/tools/vedizavo
for tool in "$cli" "$build/bench/gen_gltf_grid"; do
    [ -x "$tool" ] || { echo "missing $tool: build with -DVEDIZAVO_BENCH=ON" >&2; exit 2; }
done
mkdir -p "$work"
grid=$work/grid.lwo
[ -s "$grid" ] || "$build/bench/gen_gltf_grid" "$grid" 1000

. "$(dirname "$0")/fresh_runs.sh"

run "$cli" info "$grid" >/dev/null  # the page cache holds the input from here on
: >"$work/info" && : >"$work/convert"
i=0
while [ $i -lt "$runs" ]; do
    run "$cli" info "$grid" >>"$work/info"
    run "$cli" convert -q "$grid" "$work/grid.glb" >>"$work/convert"
    i=$((i + 1))
done
size=$(stat -c %s "$work/grid.glb")
for what in info convert; do
    eval "${what}_wall=$(cut -d' ' -f1 "$work/$what" | median)"
    eval "${what}_rss=$(cut -d' ' -f2 "$work/$what" | median)"
    eval "${what}_cpu=$(cut -d' ' -f3 "$work/$what" | median)"
done
echo "grid: $(stat -c %s "$grid") bytes in, $size bytes of GLB out"
echo "info (load):  wall ${info_wall} ms, cpu ${info_cpu} ms, peak RSS ${info_rss} KB"
echo "convert .glb: wall ${convert_wall} ms, cpu ${convert_cpu} ms, peak RSS ${convert_rss} KB"
awk -v cw="$convert_wall" -v iw="$info_wall" -v cc="$convert_cpu" -v ic="$info_cpu" \
    -v cr="$convert_rss" -v ir="$info_rss" -v out="$size" 'BEGIN {
  printf "export / load: wall %.2f, cpu %.2f (goal <= 3)\n", cw / iw, cc / ic
  printf "peak RSS: %.0f MB against the goal of 2 x %.0f MB + %.0f MB = %.0f MB\n",
         cr / 1024, ir / 1024, out / 1048576, (2 * ir * 1024 + out) / 1048576 }'
if [ -x "$build/bench/gltf_bench" ]; then
    "$build/bench/gltf_bench" --benchmark_filter='BM_GltfGrid' 2>/dev/null | grep BM_
fi
