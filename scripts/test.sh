#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds TARNO and runs every test: the Linux
# build's unit and end-to-end tests, then the Windows stage (scripts/windows/test.sh: the MinGW-w64
# cross build and all its tests under Wine). TARNO_SKIP_WINDOWS=1 skips the Windows stage.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
scripts/setup.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"

# As root, the cases about folders that may not be read or written skip themselves. Run the unit
# tests once more as an unprivileged user, when the build folder is open to one.
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null &&
    "${nobody[@]}" test -x "$PWD/build/tests/tarno_tests"; then
    scratch=$(mktemp -d)
    chmod 1777 "$scratch"
    (cd "$scratch" && "${nobody[@]}" env HOME="$scratch" TMPDIR="$scratch" \
        "$OLDPWD/build/tests/tarno_tests" --gtest_brief=1)
    rm -rf "$scratch"
fi
echo "Linux stage done in $((SECONDS - start)) s"

if [ "${TARNO_SKIP_WINDOWS:-0}" = 1 ]; then
    echo "Windows stage skipped (TARNO_SKIP_WINDOWS=1)"
    exit 0
fi
scripts/windows/test.sh
