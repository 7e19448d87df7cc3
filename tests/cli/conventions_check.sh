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
echo "$version" | grep -q '^vedizavo [0-9.]* (library 1\.0b19)$' || fail "version text: $version"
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
expect 2 "not a number" dump "$obj" --normals=many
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
echo "convention checks passed"
