#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds TARNO and runs every check, in stages
# ordered so that the quick ones report first:
#   format    scripts/check-format.sh: every C++ file as clang-format lays it out; and
#             scripts/check-layers.sh: src/platform includes nothing of ours outside it
#   linux     the release build (build/): unit and end-to-end tests
#   sanitize  the "dev" preset (build-dev/): AddressSanitizer and UndefinedBehaviorSanitizer, unit
#             and end-to-end tests
#   tsan      the "tsan" preset (build-tsan/): ThreadSanitizer over the tests of the
#             multi-threaded extraction, the installation, the work spread over threads and the
#             mod folders read ahead (tests/tsan.supp names what is not ours)
#   fuzz      scripts/fuzz.sh: each fuzz target for 60 s, as many at once as there are cores
#   windows   scripts/windows/test.sh: the MinGW-w64 cross build and all its tests under Wine
# A failed stage is reported at once and does not keep the later ones from running; the run ends
# with each stage's result and time, and fails when one of them failed.
# TARNO_STAGES names the stages to run (default "format linux sanitize tsan fuzz windows");
# TARNO_SKIP_WINDOWS=1 leaves out the Windows stage.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_format() {
    scripts/check-format.sh
    scripts/check-layers.sh
}

stage_linux() {
    scripts/setup.sh
    ctest --preset linux -j"$(nproc)"

    # As root, the cases about folders that may not be read or written skip themselves. Run the
    # unit tests once more as an unprivileged user, when the build folder is open to one.
    local nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null &&
        "${nobody[@]}" test -x "$PWD/build/tests/tarno_tests"; then
        local scratch status=0
        scratch=$(mktemp -d)
        chmod 1777 "$scratch"
        (cd "$scratch" && "${nobody[@]}" env HOME="$scratch" TMPDIR="$scratch" \
            "$OLDPWD/build/tests/tarno_tests" --gtest_brief=1) || status=$?
        rm -rf "$scratch"
        return "$status"
    fi
}

# Reuses the packages that the linux stage installed. Any report of either sanitizer fails the
# test that caused it: undefined behaviour is built to stop the program, leaks are looked for.
stage_sanitize() {
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j"$(nproc)"
    ctest --preset dev -j"$(nproc)"
}

# The extraction's workers and the installation that drives them, the way they run, and the
# threads that read the mod folders ahead; any report but the ones tests/tsan.supp names fails
# the stage.
stage_tsan() {
    cmake --preset tsan >/dev/null
    cmake --build --preset tsan -j"$(nproc)" --target tarno_tests
    ctest --preset tsan -j"$(nproc)"
}

stage_fuzz() {
    TARNO_FUZZ_SECONDS=60 scripts/fuzz.sh
}

stage_windows() {
    scripts/windows/test.sh
}

stages=${TARNO_STAGES:-format linux sanitize tsan fuzz windows}
results=()
failed=0
total_start=$SECONDS
for stage in $stages; do
    if [ "$stage" = windows ] && [ "${TARNO_SKIP_WINDOWS:-0}" = 1 ]; then
        results+=("windows: skipped (TARNO_SKIP_WINDOWS=1)")
        continue
    fi
    if ! declare -F "stage_$stage" >/dev/null; then
        echo "No stage named $stage" >&2
        exit 2
    fi
    echo "=== Stage $stage"
    start=$SECONDS
    # A subshell of its own, so that the stage's first failing command ends it (errexit does
    # not hold on the left of || ).
    set +e
    (
        set -e
        "stage_$stage"
    )
    status=$?
    set -e
    if [ "$status" -eq 0 ]; then
        results+=("$stage: passed in $((SECONDS - start)) s")
        echo "=== Stage $stage passed in $((SECONDS - start)) s"
    else
        failed=1
        results+=("$stage: FAILED (status $status) after $((SECONDS - start)) s")
        echo "=== Stage $stage FAILED (status $status) after $((SECONDS - start)) s"
    fi
done

echo "=== All stages done in $((SECONDS - total_start)) s:"
printf '    %s\n' "${results[@]}"
exit "$failed"
