#!/usr/bin/env bash
# Runs two vedizavo programs over every object in tests/data, examples/ and
# fuzz/corpus/* (dump, convert to lwo2 and to lwob) and compares what each
# wrote: the output file's bytes, stdout, stderr and the exit code.
# Usage: scripts/compare_outputs.sh OLD_VEDIZAVO NEW_VEDIZAVO [WORK_DIR]
# Exits 0 when everything is the same, 1 and names the differences when not.
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 OLD_VEDIZAVO NEW_VEDIZAVO [WORK_DIR]" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
work=${3:-$(mktemp -d)}
mkdir -p "$work"

inputs=()
for f in "$root"/tests/data/* "$root"/examples/* "$root"/fuzz/corpus/*/*; do
  [ -f "$f" ] && inputs+=("$f")
done

# run PROGRAM OUT_DIR: one folder of results per input and command.
run() {
  local program=$1 out=$2 i=0
  rm -rf "$out"
  mkdir -p "$out"
  for f in "${inputs[@]}"; do
    local d="$out/$i"
    mkdir -p "$d"
    # The programs run in their own folder so that the paths they print are
    # the same for both.
    cp "$f" "$d/in"
    (cd "$d" && "$program" dump in -o dump.txt >dump.stdout 2>dump.stderr; echo $? >dump.rc)
    (cd "$d" && "$program" convert in out2.lwo >c2.stdout 2>c2.stderr; echo $? >c2.rc)
    (cd "$d" && "$program" convert --to lwob in out1.lwo >c1.stdout 2>c1.stderr; echo $? >c1.rc)
    rm -f "$d/in"
    i=$((i + 1))
  done
}

run "$old" "$work/old"
run "$new" "$work/new"
if diff -r "$work/old" "$work/new" >"$work/diff.txt"; then
  echo "same: ${#inputs[@]} inputs, dump and convert to lwo2 and lwob (outputs, messages, exit codes)"
  exit 0
fi
echo "different (see $work/diff.txt):"
i=0
for f in "${inputs[@]}"; do
  diff -rq "$work/old/$i" "$work/new/$i" >/dev/null || echo "  $f"
  i=$((i + 1))
done
exit 1
