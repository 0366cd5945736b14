#!/usr/bin/env bash
# The cross build's test emulator: runs a Windows test program under Wine (in the prefix and with
# the server that scripts/windows/test.sh prepared) and passes on its output and status.
# Under load Wine now and then fails to start a program at all. Such a run, and only such a run,
# is tried again, up to three times in all: one that ended with a failure status before the
# program printed anything on standard output. Every test program prints before it ends
# (GoogleTest's first line, the list of its tests), so any other outcome is the program's own.
set -u
wine=/usr/lib/wine/wine64
out=$(mktemp "${TMPDIR:-/tmp}/tarno-wine-run.XXXXXX")
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
    "$wine" "$@" >"$out"
    status=$?
    if [ "$status" -eq 0 ] || grep -q '[^[:space:]]' "$out"; then
        break
    fi
    echo "Wine did not start $1 (status $status, attempt $attempt of 3)" >&2
done
cat "$out"
exit "$status"
