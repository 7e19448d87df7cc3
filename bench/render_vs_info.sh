#!/bin/sh
# 'vedizavo render' of the 1000 x 1000 grid (998,001 quads) at 512 x 512
# against 'vedizavo info' of the same file, each a fresh process, alternated
# in one run; medians of RUNS of each, wall and CPU time, and their ratio
# (the goal: render at most 2 x info). With the benchmark binary built, also
# the parts of a picture inside one process: loading (the plain cost, what
# info does), building the mesh, and drawing it.
#
# Usage: [CPUS=LIST] bench/render_vs_info.sh [BUILD_DIR] [WORK_DIR] [RUNS]
# BUILD_DIR defaults to build (configured with -DVEDIZAVO_BENCH=ON), WORK_DIR
# to /tmp/vedizavo_speed (the 48 MB grid object is written there once), RUNS
# to 5. CPUS (a taskset list, "7,8") runs both commands on those processors
# only: the goal is for a machine of two cores.
set -eu
build=${1:-build}
work=${2:-/tmp/vedizavo_speed}
runs=${3:-5}
cli=$build/tools/vedizavo
for tool in "$cli" "$build/bench/gen_grid"; do
    [ -x "$tool" ] || { echo "missing $tool: build with -DVEDIZAVO_BENCH=ON" >&2; exit 2; }
done
mkdir -p "$work"
grid=$work/grid_1000.lwo
[ -s "$grid" ] || "$build/bench/gen_grid" "$grid" 1000

pin=
if [ -n "${CPUS:-}" ]; then pin="taskset -c $CPUS"; fi
. "$(dirname "$0")/fresh_runs.sh"

# One untimed run of each: the page cache holds the file, the driver is loaded once.
run "$cli" info "$grid" >/dev/null
run "$cli" render "$grid" -o "$work/grid.png" --size 512 -q >/dev/null
: >"$work/info"
: >"$work/render"
i=0
while [ $i -lt "$runs" ]; do
    run "$cli" info "$grid" >>"$work/info"
    run "$cli" render "$grid" -o "$work/grid.png" --size 512 -q >>"$work/render"
    i=$((i + 1))
done
info_wall=$(cut -d' ' -f1 "$work/info" | median)
info_cpu=$(cut -d' ' -f3 "$work/info" | median)
render_wall=$(cut -d' ' -f1 "$work/render" | median)
render_cpu=$(cut -d' ' -f3 "$work/render" | median)
[ -n "$pin" ] && echo "on processors $CPUS only"
echo "vedizavo info   grid_1000.lwo:            ${info_wall} ms wall, ${info_cpu} ms CPU (median of $runs)"
echo "vedizavo render grid_1000.lwo --size 512: ${render_wall} ms wall, ${render_cpu} ms CPU (median of $runs)"
awk -v r="$render_wall" -v i="$info_wall" -v rc="$render_cpu" -v ic="$info_cpu" \
    'BEGIN { printf "render / info: %.2f x wall, %.2f x CPU (goal: at most 2 x)\n", r / i, rc / ic }'

if [ -x "$build/bench/vedizavo_bench" ]; then
    "$build/bench/vedizavo_bench" --benchmark_filter='BM_RenderGrid' --benchmark_min_time=1 2>/dev/null |
        grep -E '^(BM_|-)' || true
fi
