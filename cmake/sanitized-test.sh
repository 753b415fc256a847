#!/usr/bin/env bash
# Runs one unit test binary of a sanitizer build (KV_SANITIZE) as CTest's
# test of that binary: the whole binary in one process, so that leaks
# between its tests are seen too, and any sanitizer report fails it.
#   ASan+UBSan: leak checking on; the gRPC/protobuf/OpenSSL globals are
#     suppressed for the binaries that link gRPC (tools/sanitizers/lsan.supp);
#   TSan: the first race fails the run.
# Options already in the environment win over these.
# Usage: sanitized-test.sh <source dir> <binary> [args...]
set -euo pipefail
src="$1"
bin="$2"
shift 2

lsan="print_suppressions=0"
case "$(ldd "$bin" 2>/dev/null || true)" in
  *libgrpc*) lsan="$lsan:suppressions=$src/tools/sanitizers/lsan.supp" ;;
esac
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-$lsan}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:second_deadlock_stack=1}"
exec "$bin" --gtest_brief=1 "$@"
