#!/usr/bin/env bash
# Builds tarno.exe and the unit tests for Windows with MinGW-w64 (the libraries from
# scripts/windows/build-deps.sh) and runs the unit tests under a headless Wine, in a Wine prefix
# of its own below the temporary folder. The prefix is removed afterwards unless a test failed:
# then it stays, with the failed tests' temporary folders inside (drive_c/users/*/AppData/Local/Temp).
# TARNO_MINGW_BUILD_DIR names the build folder (default build-mingw).
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/windows/build-deps.sh

build_dir=${TARNO_MINGW_BUILD_DIR:-build-mingw}
jobs=${TARNO_JOBS:-$(nproc)}
cmake --preset mingw -B "$build_dir"
cmake --build "$build_dir" -j"$jobs"

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
unset DISPLAY
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tarno-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
keep_prefix=no
stop_wine() {
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    if [ "$keep_prefix" = no ]; then
        rm -rf "$WINEPREFIX"
    else
        echo "Kept the Wine prefix of the failed run: $WINEPREFIX"
    fi
}
trap stop_wine EXIT

# The server and Wine's own services start first, with no stream of ours: started by the first
# test instead, they would inherit and hold its pipes, and ctest would wait for them.
start=$SECONDS
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot -i </dev/null >/dev/null 2>&1
echo "Wine prefix ready in $((SECONDS - start)) s: $WINEPREFIX"

# The unit tests only: the end-to-end tests drive tarno.exe through their own harness.
if ! ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" --timeout 120 -E '^e2e\.'; then
    keep_prefix=yes
    exit 1
fi
