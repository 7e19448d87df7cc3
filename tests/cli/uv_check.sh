#!/bin/sh
# 'vedizavo uv': the map and surface chosen or refused in words, every
# textured surface at once, images of another machine found by base name,
# projected textures drawn from their projection.
# usage: uv_check.sh VEDIZAVO DATA_DIR EXAMPLES_DIR
set -u
tool=$1
data=$2
examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export USERPROFILE="$work"
unset windir
cp "$examples/crate.lwo" "$examples/crate.morla" "$examples/wood.tga" "$examples/metal.tga" "$work/"
cd "$work" || fail "cd"
"$tool" import crate.morla -o c.lwo -q >/dev/null 2>err || fail "import: $(cat err)"

# expect STATUS ARGS...: exit status STATUS; stdout in out, stderr in err.
run() {
  status=$1
  shift
  "$tool" "$@" >out 2>err </dev/null
  got=$?
  [ "$got" -eq "$status" ] || fail "vedizavo $*: exit $got, wanted $status ($(cat err))"
}

# The default surface is the first with an image.
run 0 uv c.lwo -o a.png
grep -q 'wrote a.png: surface "Wood", map "Texture", 2 polygons over wood.tga' out || fail "default surface: $(cat out)"
# A map or surface that is not there: the ones that are, listed.
run 1 uv c.lwo -o a.png --map Nope
grep -q 'no texture-coordinate map named "Nope"; its maps: "Texture"' err || fail "--map Nope: $(cat err)"
run 1 uv c.lwo -o a.png --surface Nope
grep -q 'no surface named "Nope"; its surfaces: "Wood", "Metal", "Paint"' err || fail "--surface Nope: $(cat err)"
# --surface all: one picture per surface with an image.
run 0 uv c.lwo -o all.png --surface all
test -s all-Wood.png && test -s all-Metal.png || fail "--surface all: $(ls)"
test -e all-Paint.png && fail "--surface all drew a surface without an image"
run 1 uv c.lwo -o - --surface all

# Image paths saved on another machine are tried again by their base name.
# Each name has the length of "wood.tga", so the file's sizes stay.
mkdir other
cp wood.tga other/w.tga
for stored in 'C:\w.tga' '/n/w.tga'; do
  replacement=$(printf '%s' "$stored" | sed 's/\\/\\\\/g')
  LC_ALL=C sed "s|wood\.tga|$replacement|g" c.lwo >other/c.lwo
  LC_ALL=C grep -q -F "$stored" other/c.lwo || fail "the object does not name $stored"
  run 0 uv other/c.lwo -o b.png
  grep -q "over other/w.tga" out || fail "stored $stored: $(cat out) $(cat err)"
done

# A projected texture (a version-1 planar image map) is drawn from its
# projection, not refused for want of a UV map.
run 0 uv "$data/small_v1.lwo" -o p.png
grep -q 'surface "Wood", projected, 1 polygon' out || fail "projected texture: $(cat out) $(cat err)"
echo "uv checks passed"
