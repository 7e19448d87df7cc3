#!/usr/bin/env bash
# Runs the libFuzzer targets (clang; the fuzz configuration lives in
# build-fuzz, or $VEDIZAVO_FUZZ_BUILD).
#
#   scripts/fuzz.sh TARGET [SECONDS]   one target for a long run (default
#                                      3600 s); the inputs that add coverage
#                                      are merged into fuzz/corpus/TARGET
#   scripts/fuzz.sh --smoke [SECONDS]  every target for a short fixed time
#                                      (default 15 s) on its corpus; nothing
#                                      is merged
#
# Each run ends with a line "TARGET: N executions, F findings"; a finding
# (crash, leak, timeout, out-of-memory) leaves its input in the work folder
# and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VEDIZAVO_FUZZ_BUILD:-build-fuzz}

targets() { sed -n 's/^ *vedizavo_fuzz_target(\(.*\))$/\1/p' fuzz/CMakeLists.txt; }

# The dictionary of a target: its own, or the object one for the targets
# that read whole objects.
dictionary() {
    case $1 in
        lwo2 | lwob | lwo2_write | dump) echo fuzz/object.dict ;;
        *) [ -f "fuzz/$1.dict" ] && echo "fuzz/$1.dict" || true ;;
    esac
}

# Seconds one input may take. The targets that build materials, normals,
# triangles and colours get a tight limit: at -max_len 65536 a step whose
# time grows with the square of its input takes seconds (under the
# sanitizers), a linear one milliseconds, so a quadratic case is a finding.
time_limit() {
    case $1 in
        dump | curve | surf2 | surf_convert | normals | triangulate | vcl | morla_maps) echo 2 ;;
        *) echo 10 ;;
    esac
}

run() {
    local target=$1 seconds=$2 work=$3
    local binary=$build/fuzz/${target}_fuzz
    [ -x "$binary" ] || { echo "fuzz: $binary is not built (cmake -DVEDIZAVO_FUZZ=ON with clang)" >&2; return 2; }
    mkdir -p "$work/new" "$work/findings"
    local dict flags=(-max_total_time="$seconds" -timeout="$(time_limit "$target")" -rss_limit_mb=2048 -max_len=65536
                      -print_final_stats=1 -artifact_prefix="$work/findings/")
    # The curve target builds its surfaces' materials from one envelope: a
    # cost per reference that grows with the envelope shows as a slow input.
    [ "$target" = curve ] && flags[1]=-timeout=2
    dict=$(dictionary "$target")
    [ -n "$dict" ] && flags+=(-dict="$dict")
    local status=0
    # New inputs go to the scratch folder; the checked-in seeds are only read.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 "$binary" "${flags[@]}" "$work/new" "fuzz/corpus/$target" \
        >"$work/log" 2>&1 || status=$?
    local executions findings
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    findings=$(find "$work/findings" -type f | wc -l)
    echo "$target: ${executions:-0} executions, $findings findings"
    if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
        tail -40 "$work/log" >&2
        return 1
    fi
}

if [ "${1:-}" = "--smoke" ]; then
    seconds=${2:-15}
    failed=0
    for target in $(targets); do
        # A target of a layer this build lacks (the exporter without its
        # libraries) is not built.
        [ -x "$build/fuzz/${target}_fuzz" ] || { echo "$target: not in this build"; continue; }
        work=$(mktemp -d)
        run "$target" "$seconds" "$work" || failed=1
        rm -rf "$work"
    done
    exit $failed
fi

target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] | --smoke [SECONDS]}
seconds=${2:-3600}
work=$build/fuzz-work/$target
status=0
run "$target" "$seconds" "$work" || status=$?
# Keep only the inputs that add coverage to the checked-in corpus.
if [ -n "$(ls -A "$work/new")" ]; then
    "$build/fuzz/${target}_fuzz" -merge=1 "fuzz/corpus/$target" "$work/new" >"$work/merge.log" 2>&1 || true
    rm -rf "$work/new"
fi
exit $status
