#!/bin/bash
# The repository holds sources, not what a tool installs or a build makes:
# no node_modules/ (npm ci installs it), no build tree, no Python caches.
#   tracked_files_check.sh SOURCE_DIR      (exit 77, skipped, outside a git checkout)
set -uo pipefail
source=$1
if ! git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    echo "tracked files check: $source is not a git checkout"
    exit 77
fi
found=$(git -C "$source" ls-files | grep -E '(^|/)(node_modules|build|__pycache__)/' | head -n 10)
if [ -n "$found" ]; then
    echo "tracked files check: installed or built files are tracked:" >&2
    echo "$found" >&2
    exit 1
fi
echo "tracked files check: no installed or built file tracked"
