#!/usr/bin/env bash
# Installs what is missing, builds and runs every test suite. Each
# configuration is compiled once, where it earns its place:
#   - the test build is the ASan+UBSan build (scripts/sanitizers.sh asan):
#     everything, warnings as errors; CTest runs every unit test binary in it
#     with leak checks;
#   - the release plugin users get (scripts/build.sh, warnings as errors)
#     with the framework's test provider: what the end-to-end tests drive;
#   - the checks in scripts/check.d: generated code and docs, fuzzing
#     (scripts/fuzz.sh), the concurrency tests under TSan;
#   - the Python suites: the fake platform's, the tools', and the end-to-end
#     tests (OpenTofu and Terraform against the release plugin and the fake).
# KV_SKIP_RELIABILITY=1, a quicker local run: the plain test build of
# scripts/setup.sh ($BUILD_DIR) in place of the sanitizer build, no fuzzing,
# no TSan.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR="${BUILD_DIR:-build}"
RELEASE_DIR="${RELEASE_BUILD_DIR:-build-release}"

# Runs a stage and prints its wall-clock and CPU seconds on stdout (the CPU
# figures tell what the stage would take on a machine with fewer cores).
timed() {  # name command...
  local name="$1"
  shift
  local TIMEFORMAT="== $name: %0R s (CPU: %0U s user, %0S s system)"
  { time "$@" 2>&3; } 3>&2 2>&1
}

status=0
if [ "${KV_SKIP_RELIABILITY:-}" = 1 ]; then
  timed "setup and test build" bash scripts/setup.sh
  timed "unit tests" bash -c 'cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)"' || status=1
else
  timed "setup" bash scripts/setup.sh --no-build
  timed "test build (ASan+UBSan)" bash scripts/sanitizers.sh --build-only asan
  # In CI the build is deleted once its tests ran (the disk is small).
  timed "unit tests (ASan+UBSan)" bash scripts/sanitizers.sh --test-only asan || status=1
fi

release_build() {
  KV_WERROR=ON bash scripts/build.sh
  cmake --build "$RELEASE_DIR" -j "$(nproc)" --target framework-test-provider
}
timed "release build" release_build

for check in scripts/check.d/*.sh; do
  [ -e "$check" ] || continue
  echo "== $check"
  timed "$check" bash "$check"
done

# Python suites: the fake platform's own tests, the tools' tests and the
# end-to-end tests, which drive the release build's binaries; test files run
# side by side, since the end-to-end tests mostly wait, and the tests that
# failed run once more, alone (scripts/python-suites.py).
if find tests -name 'test_*.py' 2>/dev/null | grep -q .; then
  BUILD_DIR="$RELEASE_DIR" timed "python suites" python3 scripts/python-suites.py || status=1
fi
exit $status
