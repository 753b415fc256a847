#!/usr/bin/env bash
# Sanitizer runs of the unit tests, each in its own build directory:
#   asan  every unit test binary under AddressSanitizer + UndefinedBehaviorSanitizer,
#         leak checking on (gRPC/protobuf/OpenSSL globals suppressed for the
#         binaries that link gRPC), aborting on the first report;
#   tsan  the concurrency tests under ThreadSanitizer (nothing that goes through
#         gRPC: Debian's gRPC is not instrumented and would only add noise).
# Only the test targets that run are compiled. Any report fails the run.
# Usage: scripts/sanitizers.sh [asan|tsan]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="${JOBS:-$(nproc)}"
source scripts/compiler-cache.sh
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(asan tsan)

# The binaries that kv_test registered in a configured build directory.
test_targets() {
  grep -rhoE '/[A-Za-z0-9_.-]+\[1\]_include\.cmake' "$1" --include=CTestTestfile.cmake |
    sed -E 's@^/@@; s@\[1\]_include\.cmake$@@' | sort -u
}

configure() {  # dir sanitizers
  mkdir -p "$1"
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DKV_SANITIZE="$2" "${KV_LAUNCHER[@]}" >"$1/configure.log" 2>&1 || { cat "$1/configure.log"; return 1; }
}

# Runs each binary on its own (a whole binary per process, so leaks between
# tests are seen too), JOBS at a time; prints the log of every failure.
run_binaries() {  # dir binary...
  local dir="$1"; shift
  local logs="$ROOT/$dir/sanitizer-logs"
  rm -rf "$logs" && mkdir -p "$logs"
  local failed=0 pids=() names=()
  for t in "$@"; do
    local bin
    bin="$(find "$ROOT/$dir" -type f -name "$t" -perm -u+x | head -1)"
    [ -n "$bin" ] || { echo "missing test binary $t" >&2; failed=$((failed + 1)); continue; }
    local extra=""
    local deps
    deps="$(ldd "$bin" 2>/dev/null || true)"
    case "$deps" in
      *libgrpc*) extra=":suppressions=$ROOT/tools/sanitizers/lsan.supp" ;;
    esac
    ( export LSAN_OPTIONS="print_suppressions=0$extra"
      cd "$(dirname "$bin")" && timeout 1200 "$bin" --gtest_brief=1 \
        >"$logs/$t.log" 2>&1 ) &
    pids+=($!); names+=("$t")
    if [ ${#pids[@]} -ge "$JOBS" ]; then
      wait "${pids[0]}" || { echo "FAILED: ${names[0]}"; cat "$logs/${names[0]}.log"; failed=$((failed + 1)); }
      pids=("${pids[@]:1}"); names=("${names[@]:1}")
    fi
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { echo "FAILED: ${names[$i]}"; cat "$logs/${names[$i]}.log"; failed=$((failed + 1)); }
  done
  local total=$#
  echo "sanitizers: $((total - failed)) binaries clean of $total"
  [ "$failed" -eq 0 ]
}

run_asan() {
  local dir=build-asan
  configure "$dir" address,undefined
  mapfile -t targets < <(test_targets "$dir")
  echo "== ASan+UBSan: building ${#targets[@]} test binaries"
  cmake --build "$dir" -j "$JOBS" --target "${targets[@]}" >"$dir/build.log" 2>&1 ||
    { tail -50 "$dir/build.log"; return 1; }
  ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_binaries "$dir" "${targets[@]}"
}

# The concurrency tests: our shared state under many threads at once.
TSAN_TARGETS=(concurrency_test base_test wait_test)

run_tsan() {
  local dir=build-tsan
  configure "$dir" thread
  mapfile -t known < <(test_targets "$dir")
  local targets=()
  for t in "${TSAN_TARGETS[@]}"; do
    for k in "${known[@]}"; do
      [ "$k" = "$t" ] && targets+=("$t")
    done
  done
  echo "== TSan: building ${#targets[@]} test binaries"
  cmake --build "$dir" -j "$JOBS" --target "${targets[@]}" >"$dir/build.log" 2>&1 ||
    { tail -50 "$dir/build.log"; return 1; }
  TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1" \
    run_binaries "$dir" "${targets[@]}"
}

status=0
for m in "${modes[@]}"; do
  start=$SECONDS
  case "$m" in
    asan) run_asan || status=1 ;;
    tsan) run_tsan || status=1 ;;
    *) echo "unknown mode $m (asan, tsan)" >&2; exit 2 ;;
  esac
  echo "== $m took $((SECONDS - start)) s"
  # CI keeps no sanitizer build once its logs are printed: the instrumented
  # objects take gigabytes that the end-to-end suite may need after it.
  [ "${CI:-}" = true ] && rm -rf "build-$m"
done
exit $status
