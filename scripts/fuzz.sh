#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang-16, ASan and UBSan, and runs
# each from its committed seed corpus. A crash, a sanitizer report, a broken
# invariant or a hang (one input taking more than 10 s) fails the run and
# leaves the input in build-fuzz/findings/<target>/.
#
#   scripts/fuzz.sh                 the CI run: FUZZ_SECONDS (480) of fuzzing
#                                   in all, shared by the targets
#   scripts/fuzz.sh 3600            a longer local run: an hour per target
#   scripts/fuzz.sh 600 records_fuzz    one target only
#
# New inputs found along the way stay in build-fuzz/corpus/<target>/; to keep
# a useful one, copy it into fuzz/corpus/<target>/ (keep that small).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="${JOBS:-$(nproc)}"
DIR=build-fuzz
source scripts/compiler-cache.sh

# clang 16: Debian's default clang 14 cannot compile C++20 with libstdc++ 12.
if ! command -v clang++-16 >/dev/null || [ ! -d /usr/lib/llvm-16/lib/clang/16/lib/linux ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev
fi
for s in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v "$s" >/dev/null; then export ASAN_SYMBOLIZER_PATH="$(command -v "$s")"; break; fi
done

mkdir -p "$DIR"
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DKV_SANITIZE=address,undefined -DKV_FUZZ=ON -DKV_BUILD_TESTS=OFF "${KV_LAUNCHER[@]}" >"$DIR/configure.log" 2>&1 ||
  { cat "$DIR/configure.log"; exit 1; }
mapfile -t all < <(cat "$DIR/fuzz_targets.txt")
per_target="${1:-}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
if [ -z "$per_target" ]; then
  per_target=$(( ${FUZZ_SECONDS:-480} / ${#targets[@]} ))
fi

echo "== fuzz: building ${#targets[@]} targets"
start=$SECONDS
cmake --build "$DIR" -j "$JOBS" --target "${targets[@]}" >"$DIR/build.log" 2>&1 ||
  { tail -50 "$DIR/build.log"; exit 1; }
echo "== fuzz: built in $((SECONDS - start)) s; ${per_target} s per target, $JOBS at a time"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One target: the committed seeds plus what earlier local runs found, into
# a scratch corpus so that the repository stays as it is.
run_one() {
  local t="$1"
  local corpus="$ROOT/$DIR/corpus/$t" findings="$ROOT/$DIR/findings/$t"
  mkdir -p "$corpus" "$findings"
  local seeds="$ROOT/fuzz/corpus/$t"
  [ -d "$seeds" ] || seeds=""
  "$ROOT/$DIR/fuzz/$t" -max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" $seeds >"$ROOT/$DIR/$t.log" 2>&1
}

failed=0 pids=() names=()
finish() {  # pid name
  if wait "$1"; then
    echo "fuzz $2: clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$DIR/$2.log" | grep -o '[0-9]*$') runs)"
  else
    echo "FAILED: fuzz $2"
    grep -v -E '^(#[0-9]+|INFO:|	NEW_FUNC)' "$DIR/$2.log" | tail -60
    ls "$DIR/findings/$2"
    failed=$((failed + 1))
  fi
}
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!); names+=("$t")
  if [ ${#pids[@]} -ge "$JOBS" ]; then
    finish "${pids[0]}" "${names[0]}"
    pids=("${pids[@]:1}"); names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do finish "${pids[$i]}" "${names[$i]}"; done
echo "== fuzz: $(( ${#targets[@]} - failed )) targets clean of ${#targets[@]} in $((SECONDS - start)) s"
[ "$failed" -eq 0 ]
