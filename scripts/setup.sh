#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when they are missing, then
# configures and builds TARNO into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}"

build_type=${TARNO_BUILD_TYPE:-Release}
cmake -S . -B build -DCMAKE_BUILD_TYPE="$build_type" -DTARNO_WARNINGS_AS_ERRORS=ON
cmake --build build -j"$(nproc)"
