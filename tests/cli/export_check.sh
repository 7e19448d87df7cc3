#!/bin/sh
# vedizavo convert to glTF and OBJ end to end: the format by extension or
# --to, the files beside a .gltf and an .obj, standard output, and refusals
# that leave nothing behind.
# usage: export_check.sh VEDIZAVO DATA_DIR
set -u
tool=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
magic() { head -c 4 "$1"; }

"$tool" convert "$data/two_layers.lwo" "$work/a.glb" >"$work/out" 2>"$work/err" || fail "to .glb: $(cat "$work/err")"
[ "$(magic "$work/a.glb")" = glTF ] || fail "a.glb is not a binary glTF"
grep -q "a.glb (glTF binary)" "$work/out" || fail "no summary line: $(cat "$work/out")"
grep -q "1 curve skipped" "$work/err" || fail "the dropped curve is not named: $(cat "$work/err")"
"$tool" convert "$data/two_layers.lwo" "$work/b.model" --to glb -q 2>"$work/err" || fail "--to glb"
[ "$(magic "$work/b.model")" = glTF ] || fail "--to glb wrote no binary glTF"
test -s "$work/err" && fail "-q printed notes: $(cat "$work/err")"
"$tool" convert "$data/small_v1.lwo" "$work/c.gltf" -q 2>/dev/null || fail "to .gltf"
grep -q '"uri":"c.bin"' "$work/c.gltf" || fail "c.gltf does not name c.bin"
test -s "$work/c.bin" || fail "c.bin missing"
"$tool" convert "$data/small_v1.lwo" "$work/my model.gltf" -q 2>/dev/null || fail "to a .gltf with a space"
grep -q '"uri":"my%20model.bin"' "$work/my model.gltf" || fail "the .bin's URI is not escaped"
test -s "$work/my model.bin" || fail "my model.bin missing"
"$tool" convert "$data/small_v1.lwo" "$work/d.obj" -q 2>/dev/null || fail "to .obj"
grep -q '^mtllib d.mtl$' "$work/d.obj" || fail "d.obj names no d.mtl"
grep -q '^newmtl Wood$' "$work/d.mtl" || fail "d.mtl lacks the surface"
"$tool" convert "$data/two_layers.lwo" - --to glb -q 2>/dev/null >"$work/e.glb" || fail "glb to standard output"
cmp -s "$work/e.glb" "$work/b.model" || fail "standard output differs from the file"

# Refusals: exit 2 or 1 with a message, nothing written.
"$tool" convert "$data/two_layers.lwo" - --to gltf 2>"$work/err" >/dev/null; [ $? -eq 2 ] || fail ".gltf to standard output accepted"
cp "$data/two_layers.lwo" "$work/same.glb"
"$tool" convert "$work/same.glb" "$work/same.glb" 2>"$work/err"; [ $? -eq 2 ] || fail "input overwritten"
grep -q "use --force" "$work/err" || fail "no --force hint"
cmp -s "$work/same.glb" "$data/two_layers.lwo" || fail "the refused convert changed its input"
"$tool" convert "$data/two_layers.lwo" "$work/f.glb" --layer 5 2>"$work/err"; [ $? -eq 2 ] || fail "--layer 5 accepted"
grep -q "the object has 2 layer" "$work/err" || fail "no layer count: $(cat "$work/err")"
test -e "$work/f.glb" && fail "f.glb written for a bad layer"
"$tool" convert "$data/two_layers.lwo" "$work/no_dir/g.glb" 2>/dev/null && fail "unwritable folder accepted"
"$tool" convert "$data/two_layers.lwo" "$work/h.glb" --layer 1 -q 2>/dev/null || fail "--layer 1"
ls -A "$work" | grep -q '^\.[^.]' && fail "temporary file left behind: $(ls -A "$work")"
exit 0
