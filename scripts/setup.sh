#!/usr/bin/env bash
# Installs every Debian package the project needs (idempotent) and builds the project.
# Usage: scripts/setup.sh [--no-build | --packages-only]
#   --no-build        packages and the extras (OpenTofu), no build
#   --packages-only   the Debian packages alone (scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  build-essential g++ cmake ninja-build pkg-config python3 python3-pytest
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libssl-dev libcurl4-openssl-dev libre2-dev libmsgpack-cxx-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev ca-certificates git
  libicu-dev ccache clang-format-16 curl
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = "--packages-only" ] && exit 0

# Optional extras (OpenTofu for end-to-end tests) hook in here.
for extra in scripts/setup.d/*.sh; do
  [ -e "$extra" ] || continue
  bash "$extra"
done

if [ "${1:-}" != "--no-build" ]; then
  source scripts/compiler-cache.sh
  cmake -S . -B "${BUILD_DIR:-build}" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DKV_WERROR=ON "${KV_LAUNCHER[@]}"
  cmake --build "${BUILD_DIR:-build}" -j "$(nproc)"
fi
