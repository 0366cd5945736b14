#!/usr/bin/env bash
# Makes the release archive of a build: the ZIP that a release serves as TARNO's new build, and
# that a player unpacks into a program folder. It holds one folder, tarno-<version>-<platform>,
# with what `cmake --install` puts together: tarno (tarno.exe), UpdateHelper.exe and cacert.pem.
#
#     scripts/package.sh [build folder]      (default: build; build-mingw for Windows)
#
# The archive is written into the build folder and its path printed. The build folder must be
# built already (scripts/setup.sh, or the Windows build of scripts/windows/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "No configured build in $build" >&2
    exit 1
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -f "$build/tarno.exe" ]; then
    platform=windows
else
    platform=linux-$(uname -m)
fi
name=tarno-$version-$platform

stage=$(mktemp -d "${TMPDIR:-/tmp}/tarno-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/$name" >/dev/null
archive=$(realpath "$build")/$name.zip
rm -f "$archive"
(cd "$stage" && cmake -E tar cf "$archive" --format=zip "$name")
echo "$archive"
