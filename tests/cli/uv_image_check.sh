#!/bin/sh
# 'vedizavo uv' decodes the surface's image within a budget of 16 image
# pixels per picture pixel (at least 4096 x 4096): the example's own image
# is drawn; a 23-byte TGA header claiming 23000 x 23000 in its place is
# refused at once, named once, and a checker drawn instead.
# usage: uv_image_check.sh VEDIZAVO EXAMPLES_DIR
set -u
tool=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cp "$examples/crate.lwo" "$examples/crate.morla" "$examples/wood.tga" "$examples/metal.tga" "$work/"
cd "$work" || fail "no work folder"
export USERPROFILE="$work"
"$tool" import crate.morla -o imported.lwo -q || fail "import"
"$tool" uv imported.lwo -o drawn.png >out.txt 2>err.txt || fail "uv: $(cat err.txt)"
grep -q "over wood.tga" out.txt || fail "the example's image was not drawn: $(cat out.txt err.txt)"

# Colour map type 0, image type 2, 23000 x 23000, 24 bits, and 5 bytes.
printf '\000\000\002\000\000\000\000\000\000\000\000\000\330\131\330\131\030\000\000\000\000\000\000' >wood.tga
[ "$(wc -c <wood.tga)" -eq 23 ] || fail "the crafted header is not 23 bytes"
"$tool" uv imported.lwo -o checker.png >out.txt 2>err.txt || fail "uv over the crafted image: $(cat err.txt)"
grep -q "over a checker" out.txt || fail "no checker: $(cat out.txt)"
message="TGA image of 23000 x 23000 pixels (529000000) is over the limit of 16777216 pixels"
[ "$(grep -o "$message" err.txt | wc -l)" -eq 1 ] || fail "the refusal, once: $(cat err.txt)"
"$tool" uv imported.lwo -o big.png --size 2048 >out.txt 2>err.txt || fail "uv --size 2048: $(cat err.txt)"
grep -q "is over the limit of 67108864 pixels" err.txt || fail "the budget of a 2048 picture: $(cat err.txt)"
echo "uv image checks passed"
