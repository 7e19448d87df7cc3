# Sourced by the command-line checks after they set $tool: a scratch folder
# ($work, removed on exit) that is also the profile folder, fail, and the
# expect / unchanged checks.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export USERPROFILE="$work"
unset windir

# expect STATUS PATTERN ARGS...: exit status STATUS and PATTERN on stderr.
expect() {
  status=$1 pattern=$2
  shift 2
  "$tool" "$@" >"$work/out" 2>"$work/err" </dev/null
  got=$?
  [ "$got" -eq "$status" ] || fail "vedizavo $*: exit $got, wanted $status ($(cat "$work/err"))"
  grep -q -e "$pattern" "$work/err" || fail "vedizavo $*: no '$pattern' in: $(cat "$work/err")"
}
unchanged() {  # FILE COPY
  cmp -s "$1" "$2" || fail "$1 was changed"
}
