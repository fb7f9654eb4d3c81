#!/usr/bin/env bash
# Builds the launcher and runs every test.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" -DBUILD_TESTING=ON
cd "$top/build"
rc=0
ctest --output-on-failure --parallel "$(nproc)" "$@" || rc=$?
# CTest shows no output of a skipped test; its reason belongs beside the list.
grep -h '^SKIP: ' Testing/Temporary/LastTest.log 2>/dev/null || true
exit "$rc"
