#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# the unit tests under CTest, then the end-to-end tests (OpenTofu against the
# built plugin and the fake platform) when they exist.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR="${BUILD_DIR:-build}"

bash scripts/setup.sh
for check in scripts/check.d/*.sh; do
  [ -e "$check" ] || continue
  echo "== $check"
  bash "$check"
done

status=0
( cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" ) || status=1
if [ -d tests/e2e ] && ls tests/e2e/test_*.py >/dev/null 2>&1; then
  python3 -m pytest -q tests/e2e || status=1
fi
exit $status
