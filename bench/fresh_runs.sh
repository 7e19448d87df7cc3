# Sourced by the whole-process speed scripts: timing of fresh processes and
# medians. The sourcing script sets `work` (a folder for scratch files) and
# may set `before_run` (a command run untimed before every run, such as a
# memory churn) and `pin` (a prefix such as "taskset -c 0,1").

# run CMD...: prints "wall_ms peak_rss_kb cpu_ms" of one fresh process (CPU
# time is user + system; on a shared machine it is the steadier figure).
run() {
    ${before_run:-}
    t0=$(date +%s%N)
    /usr/bin/time -f '%M %U %S' -o "$work/rss" ${pin:-} "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
    t1=$(date +%s%N)
    echo "$(( (t1 - t0) / 1000000 )) $(tail -n 1 "$work/rss" | awk '{ printf "%d %d", $1, ($2 + $3) * 1000 }')"
}
# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
