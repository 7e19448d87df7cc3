#!/bin/sh
# A box whose points and polygons come before any "LAYR" converts with its
# geometry, kept in layer 0, in both directions.
# usage: no_layer_check.sh VEDIZAVO DATA_DIR
set -u
tool=$1
data=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$tool" convert "$data/box_no_layer.lwo" "$work/box.lwo" >/dev/null || fail "convert to lwo2"
"$tool" info "$work/box.lwo" --json >"$work/box.json" || fail "info of the written box"
grep -q '"points":8' "$work/box.json" || fail "the written box lost its points: $(cat "$work/box.json")"
grep -q '"polygons":{[^}]*"FACE":6' "$work/box.json" || fail "the written box lost its polygons: $(cat "$work/box.json")"
"$tool" convert "$data/box_no_layer.lwo" "$work/box1.lwo" --to lwob >/dev/null || fail "convert to lwob"
"$tool" info "$work/box1.lwo" --json | grep -q '"points":8' || fail "the version-1 box lost its points"
echo "no-layer checks passed"
