#!/usr/bin/env bash
# Fails when a file of src/platform includes one of ours from outside it: the platform layer
# sits below every other and knows nothing of the domain. (The build refuses such an include
# by its path too; this also catches one spelled relative to the file.)
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
while IFS= read -r line; do
    echo "$line" >&2
    status=1
done < <(git ls-files 'src/platform/*' |
    xargs grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' |
    grep -vE '#[[:space:]]*include[[:space:]]*"platform/[^".]+\.hpp"' || true)
if [ "$status" -ne 0 ]; then
    echo "src/platform may include only its own headers, as \"platform/...\"" >&2
fi
exit "$status"
