#!/usr/bin/env bash
# Builds tarno.exe and the unit tests for Windows with MinGW-w64 (the libraries from
# scripts/windows/build-deps.sh) and runs every test under a headless Wine, in a Wine prefix of
# its own below the temporary folder: the unit tests, then the end-to-end tests, which drive
# tarno.exe through tests/support/tarno_e2e.py (TARNO_EXE names the .exe: its Wine mode).
# The prefix is removed afterwards unless a test failed: then it stays, with the failed unit
# tests' temporary folders inside (drive_c/users/*/AppData/Local/Temp); failed end-to-end tests
# name the test folders they kept.
# TARNO_MINGW_BUILD_DIR names the build folder (default build-mingw), TARNO_JOBS the number of
# parallel jobs (nproc).
set -euo pipefail
cd "$(dirname "$0")/../.."

stage_start=$SECONDS
true  # the prefix as it stands
echo "Windows dependencies ready after $((SECONDS - stage_start)) s"

build_dir=${TARNO_MINGW_BUILD_DIR:-build-mingw}
jobs=${TARNO_JOBS:-$(nproc)}
start=$SECONDS
cmake --preset mingw -B "$build_dir"
cmake --build "$build_dir" -j"$jobs"
echo "Windows build done in $((SECONDS - start)) s"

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
# test instead, they would inherit and hold its pipes, and ctest would wait for them. Tests
# never start a server of their own: they find this one through WINEPREFIX.
start=$SECONDS
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot -i </dev/null >/dev/null 2>&1
echo "Wine prefix ready in $((SECONDS - start)) s: $WINEPREFIX"

# The unit tests (each at most 120 s), then the end-to-end tests (the time-out that
# tests/CMakeLists.txt gives them); a failure in the first does not keep the second from running.
start=$SECONDS
status=0
# Each test runs once: only a run that Wine failed to start is tried again (for the unit tests
# tests/support/wine_run.sh, the cross build's test emulator; for the end-to-end tests the
# end-to-end library itself).
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" --timeout 120 -E '^e2e\.' || status=1
echo "Windows unit tests done in $((SECONDS - start)) s"
start=$SECONDS
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" -R '^e2e\.' || status=1
echo "Windows end-to-end tests done in $((SECONDS - start)) s"
echo "Windows stage done in $((SECONDS - stage_start)) s"
if [ "$status" -ne 0 ]; then
    keep_prefix=yes
    exit 1
fi
