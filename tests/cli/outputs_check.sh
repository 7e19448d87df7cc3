#!/bin/sh
# Every output of every command: never over one of its inputs without
# --force; a regular file (or none) replaced whole by a rename; links written
# through; FIFOs and devices written into, never replaced; "-" is standard
# output, and standard output that cannot take the bytes is a failure.
# usage: outputs_check.sh VEDIZAVO DATA_DIR EXAMPLES_DIR
set -u
tool=$1
data=$2
examples=$3
. "$(dirname "$0")/check_common.sh"

mkdir "$work/m"
cp "$examples/crate.lwo" "$examples/crate.morla" "$examples/wood.tga" "$examples/metal.tga" "$work/m/"
obj=$work/m/crate.lwo
cp "$obj" "$work/keep.lwo"
ln -s "$obj" "$work/alias.lwo"

# -- Never over an input: the file itself, another spelling, a link to it.
for out in "$obj" "$work/m/../m/crate.lwo" "$work/alias.lwo"; do
  expect 2 "use --force" dump "$obj" -o "$out"
  expect 2 "use --force" uv "$obj" -o "$out"
  expect 2 "use --force" convert "$obj" "$out"
  expect 2 "use --force" import "$work/m/crate.morla" -o "$out"
  expect 2 "use --force" import "$work/m/crate.morla" --trace "$out" -o "$work/i.lwo"
done
expect 2 "use --force" import "$work/m/crate.morla" -o "$work/m/crate.morla"
# The files beside an object that its steps read count too.
expect 2 "crate.morla beside it; use --force" dump "$obj" --morla -o "$work/m/crate.morla"
expect 2 "crate.morla beside it; use --force" convert "$obj" "$work/m/crate.morla" --to lwo2
unchanged "$obj" "$work/keep.lwo"
test -L "$work/alias.lwo" || fail "the link to the input went"
# The images found are inputs too.
cp "$work/m/wood.tga" "$work/wood.keep"
expect 2 "the image .*wood.tga" import "$work/m/crate.morla" -o "$work/m/wood.tga"
unchanged "$work/m/wood.tga" "$work/wood.keep"
"$tool" import "$work/m/crate.morla" -o "$work/c.lwo" -q >/dev/null 2>&1 || fail "import"
expect 2 "the image .*wood.tga" uv "$work/c.lwo" --surface Wood --content "$work/m" -o "$work/m/wood.tga"
unchanged "$work/m/wood.tga" "$work/wood.keep"
# --force writes over the input.
cp "$work/c.lwo" "$work/f.lwo"
"$tool" dump "$work/f.lwo" -o "$work/f.lwo" --force >/dev/null 2>&1 || fail "dump --force over the input"
grep -q "LWO2 FILE DUMP" "$work/f.lwo" || fail "dump --force did not write"
ls "$work" "$work/m" | grep -q tmp- && fail "temporary file left behind"

# -- A link to a regular file: the target is written, the link and the
# target's mode stay.
"$tool" dump "$obj" -o "$work/real.txt" || fail "dump -o"
chmod 640 "$work/real.txt"
ln -s real.txt "$work/link.txt"
"$tool" dump "$data/small_v1.lwo" -o "$work/link.txt" || fail "dump through a link"
test -L "$work/link.txt" || fail "the link was replaced"
grep -q "NSURF      \[1\]" "$work/real.txt" || fail "the link's target was not written"
[ "$(stat -c %a "$work/real.txt")" = 640 ] || fail "the target's mode changed: $(stat -c %a "$work/real.txt")"
# A dangling link makes its target.
ln -s made.txt "$work/dangling.txt"
"$tool" dump "$obj" -o "$work/dangling.txt" || fail "dump through a dangling link"
test -L "$work/dangling.txt" && test -s "$work/made.txt" || fail "a dangling link's target was not made"

# -- FIFOs (as a device would be): written into, never replaced; a link to
# one likewise.
if mkfifo "$work/fifo" 2>/dev/null; then
  ln -s fifo "$work/fifo.lwo"
  for out in "$work/fifo" "$work/fifo.lwo"; do
    cat "$work/fifo" >"$work/got" &
    reader=$!
    "$tool" convert "$obj" "$out" --to lwo2 >/dev/null || fail "convert into $out"
    wait $reader
    test -p "$work/fifo" || fail "the FIFO was replaced writing $out"
    "$tool" info "$work/got" >/dev/null || fail "what came through $out is not the object"
    cat "$work/fifo" >"$work/got" &
    reader=$!
    "$tool" dump "$obj" -o "$out" || fail "dump into $out"
    wait $reader
    test -p "$work/fifo" || fail "the FIFO was replaced by dump"
    grep -q "LWO2 FILE DUMP" "$work/got" || fail "the dump did not come through $out"
  done
  test -L "$work/fifo.lwo" || fail "the link to the FIFO went"
fi

# -- "-" is standard output for every -o.
"$tool" uv "$work/c.lwo" -o - >"$work/uv.png" 2>"$work/err" || fail "uv -o -: $(cat "$work/err")"
head -c 8 "$work/uv.png" | od -An -c | grep -q "P   N   G" || fail "uv -o - wrote no PNG"
test -e "$work/-" && fail "uv -o - made a file named -"
(cd "$work" && "$tool" import m/crate.morla -o - -q >"$work/i.lwo" 2>"$work/err") || fail "import -o -: $(cat "$work/err")"
"$tool" info "$work/i.lwo" | grep -q "8 points" || fail "import -o - wrote no object"
grep -q "^wrote standard output" "$work/err" || fail "import -o - did not report on stderr: $(cat "$work/err")"
test -e "$work/-" && fail "import -o - made a file named -"
"$tool" dump "$obj" -o - | grep -q "LWO2 FILE DUMP" || fail "dump -o -"

# -- Standard output that cannot take the bytes is a failure.
if [ -w /dev/full ]; then
  for args in "info $obj" "info $obj --json" "demo" "dump $obj" "convert $obj -" "uv $work/c.lwo -o -"; do
    # shellcheck disable=SC2086
    "$tool" $args >/dev/full 2>"$work/err" && fail "vedizavo $args > /dev/full: exit 0"
    grep -q "write error" "$work/err" || fail "vedizavo $args > /dev/full: no message: $(cat "$work/err")"
  done
fi
echo "output checks passed"
