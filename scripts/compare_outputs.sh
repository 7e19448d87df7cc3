#!/usr/bin/env bash
# Runs two vedizavo programs over every object in tests/data, examples/ and
# fuzz/corpus/* (dump, convert to lwo2 and to lwob), and imports every Morla
# text there (and a few made from the example: two channels, unknown words,
# a refused name before a broken line) beside the example's object and
# without it, and compares what each wrote: the output file's bytes, the
# host's trace, stdout, stderr and the exit code.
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

morlas=("$root"/examples/crate.morla "$root"/fuzz/corpus/morla/* "$root"/fuzz/corpus/morla_maps/*)
made=$work/made
mkdir -p "$made"
crate=$root/examples/crate.morla
{ cat "$crate"; sed -n '/^CHANNEL 0/,$p' "$crate" | sed 's/^CHANNEL 0/CHANNEL 1/; s/^VERT_UV 0 0$/VERT_UV 0.5 0/; s/^VERT_RGB 0 0 0$/VERT_RGB 1 0 0/'
  printf 'vert_uv 0 0\nFOO_BAR 1\n'; } >"$made/two_channels.morla"
{ sed "s/^Paint\$/$(printf '%300s' | tr ' ' x)/" "$crate"; printf 'odd_word 1\nPOLY_COUNT x\n'; } >"$made/long_name.morla"
morlas+=("$made/two_channels.morla" "$made/long_name.morla")

# import PROGRAM OUT_DIR: each Morla text beside the example's object and
# its images, then alone.
import() {
  local program=$1 out=$2 i=0
  for f in "${morlas[@]}"; do
    [ -f "$f" ] || continue
    local d="$out/import$i"
    mkdir -p "$d/beside" "$d/alone"
    cp "$f" "$d/beside/in.morla"
    cp "$f" "$d/alone/in.morla"
    cp "$root"/examples/crate.lwo "$d/beside/in.lwo"
    cp "$root"/examples/*.tga "$d/beside/"
    for w in beside alone; do
      (cd "$d/$w" && USERPROFILE=. "$program" import in.morla -o out.lwo --trace trace.txt >import.stdout 2>import.stderr
       echo $? >import.rc)
      rm -f "$d/$w/in.morla" "$d/$w/in.lwo" "$d/$w"/*.tga
    done
    i=$((i + 1))
  done
}

run "$old" "$work/old"
run "$new" "$work/new"
import "$old" "$work/old"
import "$new" "$work/new"
if diff -r "$work/old" "$work/new" >"$work/diff.txt"; then
  echo "same: ${#inputs[@]} inputs, dump and convert to lwo2 and lwob, and ${#morlas[@]} Morla texts imported (outputs, traces, messages, exit codes)"
  exit 0
fi
echo "different (see $work/diff.txt):"
i=0
for f in "${inputs[@]}"; do
  diff -rq "$work/old/$i" "$work/new/$i" >/dev/null || echo "  $f"
  i=$((i + 1))
done
i=0
for f in "${morlas[@]}"; do
  diff -rq "$work/old/import$i" "$work/new/import$i" >/dev/null || echo "  import of $f"
  i=$((i + 1))
done
exit 1
