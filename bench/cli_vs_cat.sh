#!/bin/sh
# Whole-process speed of the command-line program on the 1000 x 1000 grid
# (998,001 quads), each figure beside the plain cost of moving the same bytes,
# measured in the same run:
#   1. `vedizavo info` of the 48 MB grid object against `cat` of it, and
#      against the floor decoder (one read, a plain decode of every record)
#   2. `vedizavo import` of the grid's 248 MB version-4 Morla file: MB/s of
#      text and peak RSS (/usr/bin/time -v), and the time against the
#      250 x 250 grid's, against one thread and against cat of the text
#   3. SaveObject against one fwrite of the same bytes, in one process: the
#      first of each in RUNS fresh processes, and repeated in one
#   4. with the benchmark binary built: LoadObject and SaveObject against
#      fread and fwrite, in one process with warm memory
# "fresh" is a new process per run (the page cache holds the input: one
# untimed run first); "warm" is repeated work inside one process.
# With CHURN_MB=N in the environment, another process touches and frees N MB
# right before every timed run (the state of a machine in use: CHURN_MB=1024),
# for the commands and for the plain copies they are measured against alike,
# and before every iteration of the Google Benchmark figures (4.).
#
# Usage: bench/cli_vs_cat.sh [BUILD_DIR] [WORK_DIR] [RUNS]
# BUILD_DIR defaults to build (configured with -DVEDIZAVO_BENCH=ON), WORK_DIR
# to /tmp/vedizavo_speed (the grid files are written there once: about
# 370 MB), RUNS to 5. Medians are printed.
set -eu
build=${1:-build}
work=${2:-/tmp/vedizavo_speed}
runs=${3:-5}
cli=$build/tools/vedizavo
churn_mb=${CHURN_MB:-0}
for tool in "$cli" "$build/bench/gen_grid" "$build/bench/save_vs_fwrite" "$build/bench/churn_memory" "$build/bench/floor_decode"; do
    [ -x "$tool" ] || { echo "missing $tool: build with -DVEDIZAVO_BENCH=ON" >&2; exit 2; }
done
mkdir -p "$work"
for n in 250 1000; do
    [ -s "$work/grid_$n.lwo" ] && [ -s "$work/grid_$n.morla" ] || "$build/bench/gen_grid" "$work/grid_$n.lwo" "$n" --morla
done

churn() { [ "$churn_mb" -eq 0 ] || "$build/bench/churn_memory" "$churn_mb"; }
before_run=churn
. "$(dirname "$0")/fresh_runs.sh"
# pair NAME_A NAME_B -- alternates the two commands given as strings, RUNS times each.
pair() {
    : >"$work/a"
    : >"$work/b"
    i=0
    while [ $i -lt "$runs" ]; do
        run sh -c "$1" >>"$work/a"
        run sh -c "$2" >>"$work/b"
        i=$((i + 1))
    done
}
col() { awk -v c="$1" '{ print $c }' "$2" | median; }

echo "machine: $(nproc) cores, $(uname -sr); $runs runs each, medians; fresh process per run, input in the page cache"
[ "$churn_mb" -eq 0 ] || echo "each timed run right after another process used and freed $churn_mb MB"
size=$(wc -c <"$work/grid_1000.lwo")
text=$(wc -c <"$work/grid_1000.morla")

cli_abs=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
run "$cli_abs" info "$work/grid_1000.lwo" >/dev/null
cat "$work/grid_1000.lwo" >/dev/null
pair "exec '$cli_abs' info '$work/grid_1000.lwo'" "exec cat '$work/grid_1000.lwo'"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 1) }'; }
a=$(col 1 "$work/a")
b=$(col 1 "$work/b")
ac=$(col 3 "$work/a")
bc=$(col 3 "$work/b")
echo "info of the $((size / 1000000)) MB grid: wall $a ms, CPU $ac ms, peak $(( $(col 2 "$work/a") / 1024 )) MiB; cat: wall $b ms, CPU $bc ms; ratio wall $(ratio "$a" "$b"), CPU $(ratio "$ac" "$bc")"

# The floor: one read and a plain decode of every record (bench/floor_decode.cpp).
if [ -x "$build/bench/floor_decode" ]; then
    pair "exec '$cli_abs' info '$work/grid_1000.lwo'" "exec '$build/bench/floor_decode' '$work/grid_1000.lwo'"
    a=$(col 1 "$work/a")
    b=$(col 1 "$work/b")
    echo "info against the floor decoder: wall $a ms against $b ms, ratio $(ratio "$a" "$b"); peak $(( $(col 2 "$work/a") / 1024 )) against $(( $(col 2 "$work/b") / 1024 )) MiB"
fi

run "$cli_abs" import "$work/grid_1000.morla" -o "$work/out_1000.lwo" >/dev/null
pair "exec '$cli_abs' import '$work/grid_1000.morla' -o '$work/out_1000.lwo'" \
     "exec '$cli_abs' import '$work/grid_250.morla' -o '$work/out_250.lwo'"
a=$(col 1 "$work/a")
b=$(col 1 "$work/b")
ac=$(col 3 "$work/a")
bc=$(col 3 "$work/b")
rss=$(col 2 "$work/a")
mbs() { awk -v t="$text" -v ms="$1" 'BEGIN { printf "%.0f", t / 1000 / (ms > 0 ? ms : 1) }'; }
echo "import of the $((text / 1000000)) MB Morla grid: wall $a ms ($(mbs "$a") MB/s of text), CPU $ac ms ($(mbs "$ac") MB/s), peak RSS $((rss / 1024)) MiB ($(awk -v r="$rss" -v t="$text" 'BEGIN { printf "%.2f", r * 1024 / t }')x the text)"
echo "import 1000 x 1000 against 250 x 250 (16x the polygons): wall $b ms, ratio $(ratio "$a" "$b"); CPU $bc ms, ratio $(ratio "$ac" "$bc")"
# The second processor's share: the same import with one thread, and cat of the text.
pair "exec '$cli_abs' import '$work/grid_1000.morla' -o '$work/out_1000.lwo'" \
     "VEDIZAVO_THREADS=1 exec '$cli_abs' import '$work/grid_1000.morla' -o '$work/out_1000.lwo'"
a=$(col 1 "$work/a")
b=$(col 1 "$work/b")
echo "import with two threads against one (VEDIZAVO_THREADS=1): wall $a ms against $b ms, ratio $(ratio "$a" "$b"); CPU $(col 3 "$work/a") against $(col 3 "$work/b") ms"
pair "exec '$cli_abs' import '$work/grid_1000.morla' -o '$work/out_1000.lwo'" "exec cat '$work/grid_1000.morla'"
echo "import against cat of the text: wall $(col 1 "$work/a") ms against $(col 1 "$work/b") ms, ratio $(ratio "$(col 1 "$work/a")" "$(col 1 "$work/b")")"
rm -f "$work/out_1000.lwo" "$work/out_250.lwo"

echo "SaveObject vs fwrite of the same bytes into the page cache, in one process:"
# Fresh: the first save of each of RUNS new processes against the faster of
# its first two fwrites into new files (a single one on this kind of machine
# takes 13 or 45 ms by turns); the ratio is taken per process and its median
# quoted. With CHURN_MB the program itself has the memory used and freed right
# before each timed write, after its load, which would otherwise take the free
# memory first.
save_churn=
[ "$churn_mb" -eq 0 ] || save_churn="--churn $churn_mb"
: >"$work/a"
i=0
while [ $i -lt "$runs" ]; do
    # shellcheck disable=SC2086
    "$build/bench/save_vs_fwrite" "$work/grid_1000.lwo" 2 $save_churn | awk '/^fresh/ { print $3, $6, $9 }' >>"$work/a"
    i=$((i + 1))
done
echo "  fresh SaveObject $(col 1 "$work/a") ms, fwrite $(col 2 "$work/a") ms, ratio $(col 3 "$work/a") (medians of $runs processes)"
# shellcheck disable=SC2086
"$build/bench/save_vs_fwrite" "$work/grid_1000.lwo" $((runs + 1)) $save_churn | grep -v -e '^fresh' -e '^each' | sed 's/^/  /'

if [ -x "$build/bench/vedizavo_bench" ]; then
    echo "in one process, warm memory (Google Benchmark, CPU time):"
    VEDIZAVO_BENCH_CHURN_MB=$churn_mb "$build/bench/vedizavo_bench" --benchmark_filter='BM_(ReadFileBytes|LoadObject|WriteFileBytes|SaveObject)/1000' \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep median | sed 's/^/  /'
fi
