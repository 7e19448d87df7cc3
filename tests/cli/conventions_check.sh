#!/bin/sh
# Argument conventions shared by every command, and 'vedizavo dump'.
# usage: conventions_check.sh VEDIZAVO DATA_DIR
set -u
tool=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect STATUS PATTERN ARGS...: exit status STATUS and PATTERN on stderr.
expect() {
  status=$1 pattern=$2
  shift 2
  "$tool" "$@" >"$work/out" 2>"$work/err" </dev/null
  got=$?
  [ "$got" -eq "$status" ] || fail "vedizavo $*: exit $got, wanted $status ($(cat "$work/err"))"
  grep -q -e "$pattern" "$work/err" || fail "vedizavo $*: no '$pattern' in: $(cat "$work/err")"
}

obj=$data/small_v1.lwo
version=$("$tool" --version) || fail "--version"
echo "$version" | grep -q '^vedizavo [0-9]*\.[0-9]*\.[0-9]*$' || fail "version text: $version"
for c in convert demo dump import info options uv; do
  "$tool" $c --help >/dev/null || fail "$c --help"
  [ "$("$tool" $c --version)" = "$version" ] || fail "$c --version"
done

# Unknown options, extra arguments and missing values: exit 2, named.
expect 2 "-x" info -x
expect 2 "-x" info "$obj" -x
expect 2 "--bogus" demo --bogus
expect 2 "--bogus" convert "$obj" "$work/c.lwo" --bogus
expect 2 "--bogus" dump "$obj" --bogus
expect 2 "--bogus" import m.morla --bogus
expect 2 "--bogus" options --bogus
expect 2 "--output" import m.morla -o
expect 2 "--output" dump "$obj" -o
expect 2 "--to" convert "$obj" "$work/c.lwo" --to
expect 2 "--uv" options --uv
expect 2 "--uv" options --uv maybe
expect 2 "--bogus" uv "$obj" -o "$work/u.png" --bogus
expect 2 "--size" uv "$obj" -o "$work/u.png" --size
expect 2 "--size" uv "$obj" -o "$work/u.png" --size 3
expect 2 "--output" uv "$obj"
expect 2 "--layer" convert "$obj" "$work/c.lwo" --to lwob --layer x
expect 2 "unknown command 'bogus'" bogus
expect 2 "FILE is required" dump
expect 2 "'many' is not a flag of --normals" dump "$obj" --normals=many
# =FLAGS by number or by name; bits a step does not know are refused.
expect 2 "bits 0x8 mean nothing to --normals" dump "$obj" --normals=8
expect 2 "bits 0x1 mean nothing to --project" convert "$obj" "$work/c.lwo" --project=1
"$tool" dump "$obj" --normals=any-angle+shared >"$work/n1.txt" || fail "--normals by name"
"$tool" dump "$obj" --normals=5 >"$work/n2.txt" || fail "--normals by number"
cmp -s "$work/n1.txt" "$work/n2.txt" || fail "--normals=any-angle+shared differs from --normals=5"
"$tool" dump --help | grep -q "1 any-angle" || fail "dump --help names no flags"
expect 2 "requires --project" dump "$obj" --channels 3
expect 2 "requires --materials" convert "$obj" "$work/c.lwo" --time 1
test -e "$work/c.lwo" && fail "convert wrote OUT for bad arguments"

# dump: to standard output, to OUT, from standard input.
"$tool" dump "$obj" >"$work/a.txt" || fail "dump to standard output"
head -c 200 "$work/a.txt" | grep -q "LWO2 FILE DUMP" || fail "dump banner"
grep -q "^TYPE       \[LWOB\]$" "$work/a.txt" || fail "dump type line"
grep -q "^NSURF      \[1\]$" "$work/a.txt" || fail "dump surfaces"
"$tool" dump "$obj" -o "$work/b.txt" >"$work/b.out" || fail "dump -o"
cmp -s "$work/a.txt" "$work/b.txt" || fail "dump -o differs from standard output"
test -s "$work/b.out" && fail "dump -o also wrote to standard output"
"$tool" dump - <"$obj" >"$work/c.txt" || fail "dump of standard input"
grep -q "^NAME       \[-\]$" "$work/c.txt" || fail "standard input is not named -"
sed "s|^NAME .*||" "$work/a.txt" >"$work/a2.txt"
sed "s|^NAME .*||" "$work/c.txt" | sed "s|^Layer      \[0\]\[.*\]$|Layer      [0][$obj]|" | cmp -s - "$work/a2.txt" \
  || fail "dump of standard input differs"
expect 1 "no_such_file" dump "$data/no_such_file.lwo" -o "$work/none.txt"
test -e "$work/none.txt" && fail "dump left OUT for a missing input"

# Every step runs; one that fails names itself.
for step in --materials --project --normals --vertex-colors --morla --triangulate --sort --edges --meshes; do
  "$tool" dump "$data/two_layers.lwo" $step >/dev/null 2>"$work/err"
  status=$?
  if [ $status -ne 0 ]; then
    grep -q "failed on" "$work/err" || fail "dump $step: exit $status without naming the step: $(cat "$work/err")"
  fi
done

# convert with standard input and output.
"$tool" convert - - <"$data/two_layers.lwo" >"$work/s.lwo" 2>"$work/err" || fail "convert - -"
"$tool" info "$work/s.lwo" --json | sed "s|$work/s.lwo|X|" >"$work/s.json"
"$tool" info - --json <"$data/two_layers.lwo" | sed 's|"file":"-"|"file":"X"|' >"$work/t.json"
cmp -s "$work/s.json" "$work/t.json" || fail "convert through standard input and output changed the object"
ls "$work" | grep -q tmp- && fail "temporary file left behind"
# JSON: single-precision values by their shortest decimal.
"$tool" info "$obj" --json | grep -q '"color":\[0.7843138,0.3921569,0.19607845\]' \
  || fail "colour not in shortest form: $("$tool" info "$obj" --json)"

# Counts of one in the singular.
"$tool" info "$obj" >"$work/i.txt" || fail "info"
grep -q "1 polygon, 1 surface, 1 clip, 0 envelopes, 1 tag$" "$work/i.txt" || fail "totals: $(cat "$work/i.txt")"
grep -q "tag map SURF on FACE: 1 polygon$" "$work/i.txt" || fail "tag map count: $(cat "$work/i.txt")"

# -V is --version; demo takes -q as every command does.
[ "$("$tool" -V)" = "$version" ] || fail "-V"
"$tool" demo -q >/dev/null || fail "demo -q"

# Errors in words: a folder, later versions of the format by name, the
# object beside a Morla file that is none.
mkdir "$work/d" "$work/d.lwo"
expect 1 "d: is a directory" info "$work/d"
expect 1 "d: is a directory" import "$work/d"
printf 'FORM\000\000\000\004LWO3' >"$work/l3.lwo"
printf 'FORM\000\000\000\004LXOB' >"$work/lx.lwo"
expect 1 "an LWO3 object: this version is not supported; save it as LWO2" info "$work/l3.lwo"
expect 1 "an LXOB object .*save it as LWO2" convert "$work/lx.lwo" "$work/c.lwo"
printf '4\nVERSION 4\n' >"$work/d.morla"
expect 1 "the object beside the Morla file cannot be used: .*d.lwo: is a directory" import "$work/d.morla"
cp "$work/l3.lwo" "$work/l3.morla" && printf '4\nVERSION 4\n' >"$work/l3.morla"
expect 1 "cannot be used: .*l3.lwo: an LWO3 object" import "$work/l3.morla"
expect 1 "not an object file (neither an LWO2 nor an LWOB form): a FORM of another type than LWO2 (at byte 8)" info "$data/not_an_object.iff"

# convert: a name ending in .lwob writes version 1 unless --to says otherwise.
"$tool" convert "$obj" "$work/v.lwob" -q || fail "convert to .lwob"
"$tool" info "$work/v.lwob" | grep -q "LWOB object" || fail "OUT.lwob is not version 1"
"$tool" convert "$obj" "$work/w.lwob" --to lwo2 -q || fail "convert to .lwob --to lwo2"
"$tool" info "$work/w.lwob" | grep -q "LWO2 object" || fail "--to lwo2 did not win over .lwob"
echo "convention checks passed"
