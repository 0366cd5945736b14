#!/usr/bin/env bash
# Fails when a C++ file that git tracks differs from what clang-format (Debian's, version 14)
# makes of it under .clang-format, and shows the difference. Installs clang-format when missing.
# scripts/check-format.sh --fix formats the files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
install_packages clang-format

mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
if [ "${1:-}" = --fix ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
status=0
for file in "${files[@]}"; do
    if ! clang-format "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" -; then
        status=1
    fi
done
if [ "$status" -ne 0 ]; then
    echo "These files differ from clang-format's layout: scripts/check-format.sh --fix" >&2
fi
exit "$status"
