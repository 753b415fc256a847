#!/usr/bin/env bash
# Sanitizer builds of the unit tests, each in its own build directory, whose
# tests CTest runs (a whole binary per process, so that leaks between its
# tests are seen too; cmake/sanitized-test.sh sets the options):
#   asan  build-asan: everything (the plugin, the tests, the tools) under
#         AddressSanitizer + UndefinedBehaviorSanitizer, warnings as errors;
#         every unit test binary runs, leak checking on (gRPC/protobuf/OpenSSL
#         globals suppressed for the binaries that link gRPC), aborting on
#         the first report. This is the test build that scripts/test.sh runs.
#   tsan  build-tsan: the concurrency tests under ThreadSanitizer (nothing
#         that goes through gRPC: Debian's gRPC is not instrumented and would
#         only add noise); only their binaries are compiled.
# Any report fails the run.
# Usage: scripts/sanitizers.sh [--build-only | --test-only] [asan|tsan]...   (default: both)
#   --build-only  configure and build, run nothing
#   --test-only   run the tests of a build made before
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
source scripts/compiler-cache.sh

build=1
run=1
case "${1:-}" in
  --build-only) run=0; shift ;;
  --test-only) build=0; shift ;;
esac
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(asan tsan)

# The concurrency tests: our shared state under many threads at once.
TSAN_TARGETS=(concurrency_test base_test wait_test framework_call_threads_test)

configure() {  # dir sanitizers optimisation extra-cmake-flags...
  local dir="$1" sanitizers="$2" opt="$3"
  shift 3
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$opt" \
    -DKV_SANITIZE="$sanitizers" "$@" "${KV_LAUNCHER[@]}" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; return 1; }
}

compile() {  # dir target...
  local dir="$1"
  shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  cmake --build "$dir" -j "$JOBS" "${targets[@]}" >"$dir/build.log" 2>&1 ||
    { grep -E -A30 '^FAILED:' "$dir/build.log" | head -150 || tail -50 "$dir/build.log"; return 1; }
}

# CTest's summary, and the output of every binary that failed.
run_tests() {  # dir [ctest args...]
  local dir="$1"
  shift
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" "$@")
}

# -O0: under both sanitizers it compiles in 40 % of the time -O1 takes, and
# the tests still run in seconds. Every ASan check works unoptimised (nothing
# is optimised away, so no bad access is hidden); of UBSan's, object-size
# needs the optimiser, and the out-of-bounds accesses it finds ASan finds.
# The plugin's warnings that need the optimiser are the release build's
# (-O2, -Werror).
asan() {
  local dir=build-asan
  if [ "$build" = 1 ]; then
    configure "$dir" address,undefined "-O0 -g1" -DKV_WERROR="${KV_WERROR:-ON}"
    echo "== ASan+UBSan: building everything"
    compile "$dir"
  fi
  [ "$run" = 0 ] || run_tests "$dir"
}

tsan() {
  local dir=build-tsan
  local names
  names="$(IFS='|'; echo "${TSAN_TARGETS[*]}")"
  if [ "$build" = 1 ]; then
    configure "$dir" thread "-O1 -g1"
    echo "== TSan: building ${TSAN_TARGETS[*]}"
    compile "$dir" "${TSAN_TARGETS[@]}"
  fi
  [ "$run" = 0 ] || run_tests "$dir" -R "^($names)\$"
}

status=0
for m in "${modes[@]}"; do
  start=$SECONDS
  case "$m" in
    asan) asan || status=1 ;;
    tsan) tsan || status=1 ;;
    *) echo "unknown mode $m (asan, tsan)" >&2; exit 2 ;;
  esac
  echo "== $m took $((SECONDS - start)) s"
  # CI keeps no sanitizer build once its tests ran: the instrumented objects
  # take gigabytes that the end-to-end suite may need after it.
  [ "$run" = 1 ] && [ "${CI:-}" = true ] && rm -rf "build-$m"
done
exit $status
