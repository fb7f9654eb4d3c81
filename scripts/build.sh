#!/usr/bin/env bash
# Configures and builds into build/ at the top of the checkout. Prints only
# compiler diagnostics, or the whole log when the build fails.
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
       cmake --build "$top/build" --parallel "$(nproc)"; } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
grep -E ': (warning|error)' "$log" || true
