#!/bin/sh
# What a user meets: honest options, images found or named, Morla refusals
# with their line, conversions that say what they drop or refuse to clobber,
# load errors that say why, summaries in words, JSON with a schema.
# usage: user_check.sh VEDIZAVO DATA_DIR EXAMPLES_DIR
set -u
tool=$1
data=$2
examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Every run gets a profile folder of its own: no user's options file is read.
profile=$work/profile
mkdir -p "$profile"
export USERPROFILE="$profile"
unset windir

# run STATUS ARGS...: exit status STATUS; stdout in $work/out, stderr in $work/err.
run() {
  status=$1
  shift
  "$tool" "$@" >"$work/out" 2>"$work/err" </dev/null
  got=$?
  [ "$got" -eq "$status" ] || fail "vedizavo $*: exit $got, wanted $status (stdout: $(cat "$work/out"); stderr: $(cat "$work/err"))"
}
# has FILE PATTERN...: every fixed-string PATTERN is in out or err.
has() {
  which=$1
  shift
  for pattern in "$@"; do
    grep -q -F -e "$pattern" "$work/$which" || fail "no '$pattern' in $which: $(cat "$work/$which")"
  done
}
lacks() {
  which=$1
  shift
  for pattern in "$@"; do
    grep -q -F -e "$pattern" "$work/$which" && fail "'$pattern' in $which: $(cat "$work/$which")"
  done
  return 0
}

# -- Options: shown without writing; the panel writes; import says what it used.
cfg=$profile/VEDIZAVO.CFG
run 0 options
has out "options file: $cfg (not present)" "Load Texture UV Coordinates: on (defaults)" "Load Vertex Colors: on (defaults)"
test -e "$cfg" && fail "options without a switch wrote the file"
printf '0\n' >"$cfg"
run 0 options
has out "Load Texture UV Coordinates: off (from $cfg)" "Load Vertex Colors: on (defaults)"
cmp -s "$cfg" - <<EOF2 || fail "options without a switch changed the file"
0
EOF2
# The panel starts with the values in force: closing it with only UV changed
# keeps colours on.
rm -f "$cfg"
run 0 options --uv off
has out "Load Texture UV Coordinates: shown 1, read back 0" "Load Vertex Colors: shown 1, read back 1" "wrote $cfg"
printf '0\n1\n' | cmp -s "$cfg" - || fail "options --uv off wrote: $(cat "$cfg")"
run 0 options --uv on --colors off
has out "wrote $cfg"
run 0 options
has out "Load Texture UV Coordinates: on (from $cfg)" "Load Vertex Colors: off (from $cfg)"
rm -f "$cfg"

# -- Images: beside the Morla file, beside the object, then --content; the
# ones found nowhere are named with the places looked.
mkdir -p "$work/m" "$work/img" "$work/elsewhere"
cp "$examples/crate.lwo" "$examples/crate.morla" "$work/m/"
cp "$examples/wood.tga" "$examples/metal.tga" "$work/img/"
cd "$work/elsewhere" || fail "cd"
run 0 import ../m/crate.morla -o "$work/a.lwo"
has out "switches: UV on (defaults), colours on (defaults)" "3 surfaces, 0 images"
has err "image \"wood.tga\" not found (looked for ../m/wood.tga, ./wood.tga)" "image \"metal.tga\" not found"
run 0 import ../m/crate.morla -o "$work/a.lwo" --content ../img
has out ", 2 images"
lacks err "not found"
cp "$work/img/wood.tga" "$work/m/"
run 0 import ../m/crate.morla -o "$work/a.lwo"
has out ", 1 images"
has err "image \"metal.tga\" not found"
lacks err "wood.tga"
printf '1\n0\n' >"$cfg"
run 0 import ../m/crate.morla -o "$work/a.lwo" -q
has out "switches: UV on (from $cfg), colours off (from $cfg)"
has out "UV map \"Texture\": " "values shared by the corners at a point"
lacks out "colour map"
rm -f "$cfg"
cd "$work" || fail "cd"

# -- Morla refusals: the module's message on stderr with file and line.
morla_case() {  # NAME EDIT PATTERN...
  name=$1 edit=$2
  shift 2
  cp "$examples/crate.lwo" "$work/m/$name.lwo"
  sed "$edit" "$examples/crate.morla" >"$work/m/$name.morla"
  run 1 import "$work/m/$name.morla" -o "$work/x.lwo"
  has err "$@"
  test -e "$work/x.lwo" && fail "$name: refused import wrote its output"
  return 0
}
morla_case words '0,/^VERT_UV .*/s//VERT_UV one zero/' "Morla file \"$work/m/words.morla\", line "
morla_case count 's/^POLY_COUNT 6$/POLY_COUNT 60/' "Morla file \"$work/m/count.morla\", line "
run 1 import "$work/m/none.morla"
has err "Cannot open the Morla file \"$work/m/none.morla\""
cp "$examples/crate.morla" "$work/m/lonely.morla"
run 1 import "$work/m/lonely.morla"
has err "Cannot open the object file \"$work/m/lonely.lwo\""

# -- Conversions: named losses, --layer, names, inputs and folders.
run 0 convert "$data/two_layers.lwo" "$work/one.lwo" --to lwob
has err "LWOB holds one layer" "layer 1 \"A\"" "use --layer N"
run 0 info "$work/one.lwo"
has out "LWOB object, 1 layer,"
lacks out "vertex map"
# Layer 1 has faces without a surface, which LWOB cannot hold: the warning
# is about layer 0, and the writer says why it stops.
run 1 convert "$data/two_layers.lwo" "$work/one.lwo" --to lwob --layer 1
has err "layer 0 \"B\" (4 points, 1 polygon)" "need a surface" \
  "vertex map TXUV \"uv\" (2 values)" "per-polygon vertex map TXUV \"uv\" (1 value)"
lacks err "layer 1 \"A\""
run 2 convert "$data/two_layers.lwo" "$work/one.lwo" --to lwob --layer 2
has err "--layer 2: the object has 2 layer(s)"
run 2 convert "$data/two_layers.lwo" "$work/one.lwo" --layer 1
has err "--to lwob"
run 2 convert "$data/two_layers.lwo" "$work/b.txt"
has err "not an object file name" "--to"
test -e "$work/b.txt" && fail "convert wrote b.txt"
run 0 convert "$data/two_layers.lwo" "$work/b.txt" --to lwo2 -q
test -s "$work/out" && fail "convert -q printed: $(cat "$work/out")"
cp "$data/two_layers.lwo" "$work/same.lwo"
run 2 convert "$work/same.lwo" "$work/same.lwo"
has err "is the input file; use --force"
cmp -s "$work/same.lwo" "$data/two_layers.lwo" || fail "the refused convert changed its input"
run 0 convert "$work/same.lwo" "$work/same.lwo" --force
cp "$examples/crate.lwo" "$examples/crate.morla" "$work/m/"
run 2 import "$work/m/crate.morla" -o "$work/m/crate.lwo"
has err "is an input of the import; use --force"
run 2 import "$work/m/crate.morla" -o "$work/m/crate.morla"
run 1 convert "$data/two_layers.lwo" "$work/no_dir/out.lwo"
has err "no_dir" "No such file or directory"
run 1 import "$work/m/crate.morla" -o "$work/no_dir/out.lwo"
has err "no_dir" "No such file or directory"
lacks out "result"

# -- Load errors say why, once.
for c in "README|$examples/crate.txt|not an object file" "missing|$work/none.lwo|No such file or directory" \
         "folder|$work|is a directory"; do
  name=${c%%|*} rest=${c#*|}
  path=${rest%%|*} why=${rest#*|}
  run 1 info "$path"
  has err "$path: $why"
  lacks err "unknown type ()"
  [ "$(grep -c -F "$why" "$work/err")" -eq 1 ] || fail "$name: reason not given once: $(cat "$work/err")"
  run 1 info "$path" --json
  has out '{"schema":1,"command":"info","error":'
done

# -- Summaries: totals, surface table, values, schema.
cp "$examples/metal.tga" "$examples/wood.tga" "$work/m/"
run 0 import "$work/m/crate.morla" -o "$work/c.lwo" -q
run 0 info "$work/c.lwo"
has out "LWO2 object, 1 layer, 8 points, 6 polygons, 3 surfaces, 2 clips" "surface " "polygons" "colour" "images"
grep -q '^"Wood" *[1-9][0-9]* .*wood\.tga (colour)' "$work/out" || fail "surface row of Wood: $(cat "$work/out")"
grep -q '^"Paint" *[1-9][0-9]* .* -$' "$work/out" || fail "surface row of Paint: $(cat "$work/out")"
has out "vertex map TXUV \"Texture\" (dimension 2): " " values"
lacks out " points)" "dimension 2, "
run 0 info "$work/c.lwo" --json
has out '{"schema":1,"file":' '"totals":{"layers":1,"points":8,"polygons":6'
run 0 import "$work/m/crate.morla" -o "$work/c.lwo" --json
has out '{"schema":1,"command":"import",' '"result":0' '"switches":{"uv":true' '"output":"'
[ "$(wc -l <"$work/out")" -eq 1 ] || fail "import --json printed more than one line"
run 1 import "$work/m/none.morla" --json
has out '"result":1' '"message":"Cannot open the Morla file'
# -- Progress on a terminal: phases named with a percentage; -q silences it.
if command -v script >/dev/null 2>&1; then
  script -qec "'$tool' import '$work/m/crate.morla' -o '$work/p.lwo'" /dev/null >"$work/tty" 2>&1 </dev/null \
    || fail "import on a terminal: $(cat "$work/tty")"
  for pattern in "reading $work/m/crate.morla and its object" "receiving polygons" "100% done" "saving $work/p.lwo"; do
    grep -q -F -e "$pattern" "$work/tty" || fail "progress lacks '$pattern': $(cat "$work/tty")"
  done
  script -qec "'$tool' import '$work/m/crate.morla' -o '$work/p.lwo' -q" /dev/null >"$work/tty" 2>&1 </dev/null
  grep -q -e "%" -e "saving" "$work/tty" && fail "import -q showed progress: $(cat "$work/tty")"
fi
echo "user checks passed"
