#!/bin/sh
# The import's switches for one run, colours only from channels that have
# them, and an options file that cannot be written.
# usage: import_check.sh VEDIZAVO EXAMPLES_DIR
set -u
tool=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export USERPROFILE="$work/profile"
mkdir -p "$USERPROFILE"
unset windir
cp "$examples/crate.lwo" "$examples/crate.morla" "$examples/wood.tga" "$examples/metal.tga" "$work/"
cd "$work" || fail "cd"

# Channel 2 of the example has UVs and no colours: only channel 0's colours
# arrive (one value per point), and nothing black replaces them.
"$tool" import crate.morla -o a.lwo -q >out 2>err || fail "import: $(cat err)"
grep -q 'colour map "Vertex Color": stored 8 values at points and 0 values for single corners; received 8 and 16' out \
  || fail "colours of a channel without colours were sent: $(cat out)"
"$tool" dump a.lwo -o a.txt || fail "dump"

# --uv and --colors for one run, over the options file, which stays.
printf '1\n1\n' >"$USERPROFILE/VEDIZAVO.CFG"
"$tool" import crate.morla -o b.lwo -q --uv off >out 2>err || fail "import --uv off: $(cat err)"
grep -q "switches: UV off (from --uv), colours on" out || fail "import --uv off: $(cat out)"
grep -q 'UV map' out && fail "import --uv off sent UVs: $(cat out)"
grep -q 'colour map' out || fail "import --uv off lost the colours: $(cat out)"
"$tool" import crate.morla -o b.lwo -q --colors off --uv on >out 2>err || fail "import --colors off: $(cat err)"
grep -q 'colour map' out && fail "import --colors off sent colours: $(cat out)"
grep -q 'UV map' out || fail "import --colors off lost the UVs: $(cat out)"
printf '1\n1\n' | cmp -s - "$USERPROFILE/VEDIZAVO.CFG" || fail "the options file changed"
[ "$(ls "$USERPROFILE")" = VEDIZAVO.CFG ] || fail "files left in the profile folder: $(ls "$USERPROFILE")"
"$tool" import crate.morla --uv maybe >out 2>err && fail "import --uv maybe was taken"

# options with a folder it cannot write: exit 1, said.
USERPROFILE="$work/no/such/folder" "$tool" options --uv off >out 2>err && fail "options wrote into a missing folder"
grep -q "cannot be written" err || fail "options did not say why: $(cat err)"
# The progress line fits a terminal of 40 columns; with TERM=dumb it is not
# redrawn but written as lines.
if command -v script >/dev/null 2>&1 && command -v stty >/dev/null 2>&1; then
  script -qec "stty cols 40; '$tool' import crate.morla -o p.lwo" /dev/null >tty 2>&1 </dev/null || fail "import on a terminal: $(cat tty)"
  grep -q "100% done" tty || fail "no progress on a terminal: $(cat tty)"
  tr '\r' '\n' <tty | grep '%' | awk 'length($0) > 39 { bad = 1 } END { exit bad }' \
    || fail "a progress line is wider than 39 columns: $(tr '\r' '\n' <tty | grep '%')"
  TERM=dumb script -qec "'$tool' import crate.morla -o p.lwo" /dev/null >tty 2>&1 </dev/null || fail "import with TERM=dumb"
  grep -q "100% done" tty || fail "no progress with TERM=dumb: $(cat tty)"
  tr -d '\n' <tty | tr '\r' '\n' | grep -q '^\[' && fail "TERM=dumb redraws: $(cat -A tty)"
fi
echo "import checks passed"
