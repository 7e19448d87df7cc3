#!/bin/sh
# The post-processing options of 'vedizavo dump' and 'vedizavo convert', and
# what convert keeps of their per-corner results in the file it writes.
# usage: steps_check.sh VEDIZAVO DATA_DIR EXAMPLES_DIR
set -u
tool=$1
data=$2
examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cp "$examples/crate.lwo" "$examples/crate.morla" "$work/" || fail "copying the example"
cd "$work" || fail "cd"

# values MAP FILE: the value lines the dump of FILE prints under the
# discontinuous map named MAP.
values() {
  "$tool" dump "$2" | awk -v name="NAME<$1>" '/^VMAD /{on = index($0, name) > 0; next} /^PNTID /{if (on) print; next} {on = 0}'
}

# A .vcl file for the crate: every corner its own colour; $1 is the polygon
# that point 7's last entry names (5 is right).
crate_vcl() {
  printf 'VCLFILE\ncrate\ncolours\n8\n24\n'
  for q in 0 1 2 3 4 5 6 7; do
    case $q in
      0) faces="0 2 5" ;; 1) faces="0 2 4" ;; 2) faces="0 3 4" ;; 3) faces="0 3 5" ;;
      4) faces="1 2 5" ;; 5) faces="1 2 4" ;; 6) faces="1 3 4" ;; 7) faces="1 3 $1" ;;
    esac
    echo 3
    for f in $faces; do echo "$f $((q * 30)) $((f * 40)) $((255 - q)) 255"; done
  done
}

# Plain convert adds no map.
"$tool" convert crate.lwo plain.lwo >/dev/null || fail "plain convert"
"$tool" info plain.lwo --json | grep -q '"vmads":\[\]' || fail "plain convert added a VMAD"

# --project: the planar image texture of small_v1 puts its three corners at
# (0.5, 0.5), (0.5, 0.5) and (0.5, 1.5); dump shows them as maps, convert
# keeps them as the "TXUV" map "COLR.0", one value per corner.
"$tool" dump "$data/small_v1.lwo" --project >p.txt || fail "dump --project"
grep -q '^POLS \[.*MAPS\[COLR\]\[0\]<0,1,2>$' p.txt || fail "dump --project: no map list"
grep -q '^MAPS \[2\] <0.500000,1.500000,1.000000>$' p.txt || fail "dump --project: third corner"
"$tool" convert "$data/small_v1.lwo" p.lwo --project >/dev/null || fail "convert --project"
"$tool" dump p.lwo | grep -q '^VMAD \[0\] TYPE<TXUV> NAME<COLR.0> DIM<2> NPNT<3>$' || fail "no COLR.0 map"
values COLR.0 p.lwo >p.values
printf 'PNTID <0> POLID <0> <0.500000, 0.500000>\nPNTID <1> POLID <0> <0.500000, 0.500000>\nPNTID <2> POLID <0> <0.500000, 1.500000>\n' |
  cmp -s - p.values || fail "convert --project kept: $(cat p.values)"
# Written again, the file stays the same; LWOB output keeps no map.
"$tool" convert p.lwo p2.lwo >/dev/null && cmp -s p.lwo p2.lwo || fail "the kept map is not written back the same"
"$tool" convert "$data/small_v1.lwo" p1.lwo --project --to lwob >/dev/null || fail "convert --project --to lwob"
"$tool" info p1.lwo --json | grep -q '"format":"LWOB".*"vmads":\[\]' || fail "LWOB output with a VMAD"
# A channel no texture uses: nothing to keep.
"$tool" convert "$data/small_v1.lwo" q.lwo --project --channels 2 >/dev/null || fail "convert --channels 2"
"$tool" info q.lwo --json | grep -q '"vmads":\[\]' || fail "--channels 2 kept a map"

# --morla=0x10: channel 0's coordinates (the two surfaces with an image: 16
# corners) and colours (all 24 corners).
"$tool" convert crate.lwo m.lwo --morla=0x10 >/dev/null || fail "convert --morla"
[ "$(values COLR.0 m.lwo | wc -l)" -eq 16 ] || fail "--morla: $(values COLR.0 m.lwo | wc -l) coordinates kept"
[ "$(values 'Vertex Color' m.lwo | wc -l)" -eq 24 ] || fail "--morla: $(values 'Vertex Color' m.lwo | wc -l) colours kept"
# Polygon 0 = points 0 3 2 1 with UVs (0,0) (1,0) (1,1) (0,1), v flipped.
values COLR.0 m.lwo | grep -qx 'PNTID <3> POLID <0> <1.000000, 1.000000>' || fail "--morla: corner 1 of polygon 0"
values 'Vertex Color' m.lwo | grep -qx 'PNTID <2> POLID <0> <1.000000, 1.000000, 0.000000, 1.000000>' ||
  fail "--morla: colour of corner 2 of polygon 0"

# --vertex-colors: the .vcl beside the object; 30 * 3 / 255 = 0.352941.
crate_vcl 5 >crate.vcl
"$tool" convert crate.lwo v.lwo --vertex-colors=1 >/dev/null || fail "convert --vertex-colors"
[ "$(values 'Vertex Color' v.lwo | wc -l)" -eq 24 ] || fail "--vertex-colors: not every corner kept"
values 'Vertex Color' v.lwo | grep -qx 'PNTID <3> POLID <5> <0.352941, 0.784314, 0.988235, 1.000000>' ||
  fail "--vertex-colors: colour of point 3 in polygon 5"
# A refused file fails the step, names it, the layer and the line; no OUT.
crate_vcl 9 >crate.vcl
"$tool" convert crate.lwo w.lwo --vertex-colors 2>err && fail "a bad .vcl file was taken"
grep -q -- '--vertex-colors (LoadVertexColorFile) failed on layer 0: bad file format: line 37: polygon 9 is outside the 6 polygons' err ||
  fail "refusal message: $(cat err)"
test -e w.lwo && fail "OUT left after a refused .vcl file"
# With surface colours asked for (=2) the refusal still fails the step.
"$tool" dump crate.lwo --vertex-colors=2 >/dev/null 2>&1 && fail "a bad .vcl file with =2 was taken"
rm crate.vcl
# No .vcl file: a note, no failure; =2 gives the surface colours.
"$tool" dump crate.lwo --vertex-colors 2>err | grep -q '^numCols    \[0\]$' || fail "colours without a .vcl file"
grep -q "note: --vertex-colors: no .*crate.vcl beside the object" err || fail "no note for a missing .vcl: $(cat err)"
"$tool" dump crate.lwo --vertex-colors=2 | grep -q '^numCols    \[3\]$' || fail "surface colours"

# No .morla file: the same, a note and the later steps still run.
mv crate.morla crate.morla.away
"$tool" dump crate.lwo --morla --normals 2>err | grep -q '^numNorms   \[6\]$' || fail "steps after a missing .morla"
grep -q "note: --morla: no .*crate.morla beside the object" err || fail "no note for a missing .morla: $(cat err)"
mv crate.morla.away crate.morla

# --normals: the crate is not smoothed: one normal per face; flag 2 gives one
# per point.
"$tool" dump crate.lwo --normals | grep -q '^numNorms   \[6\]$' || fail "--normals"
"$tool" dump crate.lwo --normals=2 | grep -q '^numNorms   \[8\]$' || fail "--normals=2"

# Every step together, in dump and convert.
crate_vcl 5 >crate.vcl
all="--materials --time 1 --project=2 --channels 3 --texture-layers 2 --normals=4 --vertex-colors=1 --morla=0x12
  --triangulate --sort --edges --meshes"
"$tool" dump crate.lwo $all >all.txt 2>err || fail "dump with every step: $(cat err)"
[ "$(grep -c "^POLS \[3\]" all.txt)" -eq 12 ] || fail "dump with every step: not triangulated"
"$tool" convert crate.lwo all.lwo $all >/dev/null 2>err || fail "convert with every step: $(cat err)"
"$tool" info all.lwo --json | grep -q '"FACE":12,.*"vmads":\[{"type":"TXUV","name":"COLR.0","dimension":2,"entries":8,"values":24},{"type":"RGBA","name":"Vertex Color","dimension":4,"entries":8,"values":36}\]' ||
  fail "convert with every step: $("$tool" info all.lwo --json)"

# convert --help names what is kept and what is not.
"$tool" convert --help >help.txt || fail "convert --help"
grep -q 'Not kept: vertex normals' help.txt || fail "convert --help does not say what is not kept"
echo "step checks passed"
