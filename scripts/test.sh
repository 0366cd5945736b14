#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds TARNO and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
