#!/bin/sh
# Runs every shell block of the README, in order, in a fresh clone of the
# repository: what a new user does first must work as written. The block
# that runs the test command is left out (this check is part of it).
# Needs what the demo needs (apt, a full build), so under ctest it runs only
# with VEDIZAVO_README_TEST=1; the test command sets it.
# usage: readme_check.sh REPOSITORY
set -u
repo=$1
if [ "${VEDIZAVO_README_TEST:-0}" != 1 ]; then
  echo "skipped: set VEDIZAVO_README_TEST=1 to run the README's commands"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

git clone -q "$repo" "$work/clone" || fail "cannot clone $repo"
cd "$work/clone" || fail "cd"
# One file per block, numbered in order.
awk -v dir="$work" '
  /^```sh$/ { n++; file = sprintf("%s/block%02d.sh", dir, n); inside = 1; next }
  /^```/ && inside { inside = 0; close(file); next }
  inside { print > file }
' README.md
ls "$work"/block*.sh >/dev/null 2>&1 || fail "the README has no shell blocks"
for block in "$work"/block*.sh; do
  if grep -q 'scripts/test\.sh' "$block"; then
    echo "== $(basename "$block"): the test command itself, left out"
    continue
  fi
  echo "== $(basename "$block"):"
  cat "$block"
  bash -euo pipefail "$block" || fail "README block $(basename "$block") failed: $(cat "$block")"
done
echo "README checks passed"
