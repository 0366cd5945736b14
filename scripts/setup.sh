#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when they are missing, then
# configures and builds TARNO into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

# libzip's CMake package checks that its programs are installed: zipcmp, zipmerge, ziptool.
packages=(cmake make g++ pkg-config ca-certificates python3 openssl
          libtomlplusplus-dev libzip-dev zipcmp zipmerge ziptool libcurl4-openssl-dev libicu-dev
          nlohmann-json3-dev libgtest-dev libssl-dev)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo_cmd=(sudo)
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

build_type=${TARNO_BUILD_TYPE:-Release}
cmake -S . -B build -DCMAKE_BUILD_TYPE="$build_type" -DTARNO_WARNINGS_AS_ERRORS=ON
cmake --build build -j"$(nproc)"
