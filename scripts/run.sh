#!/usr/bin/env bash
# Builds the launcher and starts it in an engine folder (default: the current one).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
folder="$(cd "${1:-.}" && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
cd "$folder"
exec "$top/build/tkl"
