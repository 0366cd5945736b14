#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds TARNO and runs every test: the Linux
# build's unit and end-to-end tests, then the Windows stage (scripts/windows/test.sh: the MinGW-w64
# cross build and all its tests under Wine). TARNO_SKIP_WINDOWS=1 skips the Windows stage.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
scripts/setup.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
echo "Linux stage done in $((SECONDS - start)) s"

if [ "${TARNO_SKIP_WINDOWS:-0}" = 1 ]; then
    echo "Windows stage skipped (TARNO_SKIP_WINDOWS=1)"
    exit 0
fi
scripts/windows/test.sh
