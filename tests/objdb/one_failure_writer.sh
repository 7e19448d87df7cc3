#!/usr/bin/env bash
# Only record_failure_v (src/objdb/failure.cpp) writes a handle's lastError
# and errorDetail: an assignment to either field, or either field as the
# destination of a copy or a format, anywhere else in src/ fails this check.
# Usage: one_failure_writer.sh SRC_DIR
set -u
src=${1:?usage: one_failure_writer.sh SRC_DIR}
hits=$(grep -rnE --include='*.cpp' --include='*.h' \
    -e '(lastError|errorDetail)(\[[^]]*\])?[[:space:]]*([-+*/|&^]?=[^=]|\+\+|--)' \
    -e '(v?snprintf|memcpy|memmove|memset|strn?cpy|strn?cat|copy_text(_n)?)\([[:space:]]*[^,]*(lastError|errorDetail)' \
    "$src" | grep -v '^[^:]*/objdb/failure\.cpp:' | grep -vE '^[^:]*:[0-9]+:[[:space:]]*//')
if [ -n "$hits" ]; then
    echo "lastError or errorDetail written outside record_failure_v:"
    echo "$hits"
    exit 1
fi
# The check must see the one writer, or it looks at the wrong folder.
if ! grep -qE 'db->lastError = code' "$src/objdb/failure.cpp"; then
    echo "no record_failure_v in $src/objdb/failure.cpp"
    exit 1
fi
echo "only record_failure_v writes lastError and errorDetail"
