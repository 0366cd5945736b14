#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when they are missing, then
# configures and builds TARNO into build/ through the "linux" preset (TARNO_BUILD_TYPE names
# another build type).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}"

cmake --preset linux ${TARNO_BUILD_TYPE:+-DCMAKE_BUILD_TYPE="$TARNO_BUILD_TYPE"}
cmake --build --preset linux -j"$(nproc)"
