#!/bin/sh
# vedizavo convert end to end: both directions, and failures leave no output.
# usage: convert_check.sh VEDIZAVO DATA_DIR
set -u
tool=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$tool" convert "$data/two_layers.lwo" "$work/a.lwo" >/dev/null || fail "lwo2 -> lwo2"
"$tool" info "$work/a.lwo" --json >"$work/a.json" || fail "info a"
"$tool" info "$data/two_layers.lwo" --json | sed "s|$data/two_layers.lwo|X|" >"$work/orig.json"
sed "s|$work/a.lwo|X|" "$work/a.json" | cmp -s - "$work/orig.json" || fail "lwo2 round trip changed the summary"
"$tool" convert "$work/a.lwo" "$work/b.lwo" >/dev/null || fail "second lwo2 write"
cmp -s "$work/a.lwo" "$work/b.lwo" || fail "a written file is not reproduced byte for byte"

"$tool" convert "$data/small_v1.lwo" "$work/v2.lwo" >/dev/null || fail "lwob -> lwo2"
"$tool" info "$work/v2.lwo" --json | grep -q '"format":"LWO2".*"surfaces":\[{"name":"Wood"' || fail "lwo2 from lwob"
"$tool" convert "$work/v2.lwo" "$work/v1.lwo" --to lwob >/dev/null || fail "lwo2 -> lwob"
"$tool" info "$work/v1.lwo" --json | grep -q '"format":"LWOB".*"surfaces":\[{"name":"Wood"' || fail "lwob from lwo2"

# Failures: exit 1, a message, and nothing under OUT's name.
"$tool" convert "$data/no_such_file.lwo" "$work/none.lwo" 2>"$work/err" && fail "missing input accepted"
test -s "$work/err" || fail "no message for a missing input"
test -e "$work/none.lwo" && fail "output left for a missing input"
"$tool" convert "$data/two_layers.lwo" "$work/no_dir/out.lwo" 2>/dev/null && fail "unwritable output accepted"
"$tool" convert "$data/two_layers.lwo" "$work/c.lwo" --to xyz 2>/dev/null && fail "unknown version accepted"
test -e "$work/c.lwo" && fail "output left for an unknown version"
ls "$work" | grep -q tmp- && fail "temporary file left behind"
echo "convert checks passed"
