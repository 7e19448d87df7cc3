#!/bin/sh
# Exports every object of the test data, the examples and the feature set to
# .glb and .gltf and runs the Khronos glTF validator on each: no errors and no
# warnings (information messages, such as an unused texture coordinate of a
# surface whose image is missing, are allowed).
# usage: validate_exports.sh VEDIZAVO WRITE_OBJECTS WORK_DIR DATA_DIR EXAMPLES_DIR
set -u
cli=$1 writer=$2 work=$3 data=$4 examples=$5
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -d "$here/node_modules/gltf-validator" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "SKIPPED: npm is not installed, so the glTF validator cannot be (scripts/setup.sh installs it)"
    exit 77
  fi
  (cd "$here" && npm ci --no-audit --no-fund) || { echo "npm ci in $here failed"; exit 1; }
fi
rm -rf "$work" && mkdir -p "$work/objects" "$work/out" || exit 1
"$writer" "$work/objects" || exit 1
status=0
files=""
for object in "$work"/objects/*.lwo "$data"/*.lwo "$examples"/*.lwo; do
  [ -f "$object" ] || continue
  name=$(basename "$object" .lwo)
  [ "$object" = "${object#"$examples"}" ] || name="example_$name"
  for ext in glb gltf obj; do
    if ! "$cli" convert -q "$object" "$work/out/$name.$ext" --content "$examples" 2>"$work/out/$name.$ext.log"; then
      echo "FAIL: $object -> $ext:"; cat "$work/out/$name.$ext.log"; status=1
    fi
  done
  files="$files $work/out/$name.glb $work/out/$name.gltf"
done
# shellcheck disable=SC2086
node "$here/validate.mjs" $files || status=1
exit $status
