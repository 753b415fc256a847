#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# the unit tests under CTest, then the end-to-end tests (OpenTofu against the
# built plugin and the fake platform) when they exist.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR="${BUILD_DIR:-build}"

# Runs a stage and prints its wall-clock and CPU seconds on stdout (the CPU
# figures tell what the stage would take on a machine with fewer cores).
timed() {  # name command...
  local name="$1"
  shift
  local TIMEFORMAT="== $name: %0R s (CPU: %0U s user, %0S s system)"
  { time "$@" 2>&3; } 3>&2 2>&1
}

timed "setup and test build" bash scripts/setup.sh
# The plugin as users build it (scripts/build.sh), for the install test.
timed "release build" bash scripts/build.sh
for check in scripts/check.d/*.sh; do
  [ -e "$check" ] || continue
  echo "== $check"
  timed "$check" bash "$check"
done

status=0
timed ctest bash -c 'cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)"' || status=1
# Python suites: the fake platform's own tests and the end-to-end tests.
# The end-to-end tests run real processes (OpenTofu, the plugin, the fake)
# against wall-clock time-outs; on a starved machine one can miss one. The
# tests that failed run once more, alone, and only their second run decides;
# the first failure stays in the log above.
python_suites() {
  if ! python3 -m pytest -q tests; then
    echo "== running the failed Python tests once more"
    python3 -m pytest -q --last-failed --last-failed-no-failures none tests || return 1
  fi
}
if find tests -name 'test_*.py' 2>/dev/null | grep -q .; then
  timed "python suites" python_suites || status=1
fi
exit $status
