#!/usr/bin/env bash
# Builds the plugin users install, and nothing else (no tests, benchmarks or
# OpenTofu): an optimised build whose debug information is split into a file
# beside it.
#   build-release/cmd/terraform-provider-kalvora         the plugin to install
#   build-release/cmd/terraform-provider-kalvora.debug   its symbols, for crash reports
# Installs the Debian build packages first when some are missing.
# Usage: scripts/build.sh   (RELEASE_BUILD_DIR overrides build-release;
#        KV_WERROR=ON turns warnings into errors, as scripts/test.sh does)
set -euo pipefail
cd "$(dirname "$0")/.."
DIR="${RELEASE_BUILD_DIR:-build-release}"

bash scripts/setup.sh --packages-only

source scripts/compiler-cache.sh
# -O2 as the tested build; -g1 keeps function names and line tables (for the
# .debug file) at a fraction of the compile time and size of -g.
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -g1 -DNDEBUG" \
  -DKV_BUILD_TESTS=OFF ${KV_WERROR:+-DKV_WERROR="$KV_WERROR"} "${KV_LAUNCHER[@]}" >/dev/null
cmake --build "$DIR" -j "${JOBS:-$(nproc)}" --target terraform-provider-kalvora
echo "plugin: $DIR/cmd/terraform-provider-kalvora ($(stat -c %s "$DIR/cmd/terraform-provider-kalvora") bytes)"
