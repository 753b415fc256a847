#!/usr/bin/env bash
# Installs the built plugin into a filesystem mirror folder that OpenTofu and
# Terraform read through a provider_installation block (see README, Install):
#   <mirror>/registry.terraform.io/kalvora/kalvora/<version>/linux_amd64/terraform-provider-kalvora_v<version>
#   <mirror>/registry.opentofu.org/kalvora/kalvora/<version>/linux_amd64/...  (the same file)
# The second host is where OpenTofu looks for a bare "kalvora/kalvora".
# Usage: scripts/install.sh <mirror-dir> [plugin binary]
#        (default binary: build-release/cmd/terraform-provider-kalvora, from scripts/build.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 <mirror-dir> [plugin binary]" >&2
  exit 2
fi
mirror="$1"
binary="${2:-$root/build-release/cmd/terraform-provider-kalvora}"
if [ ! -x "$binary" ]; then
  echo "install.sh: no plugin at $binary: run scripts/build.sh first" >&2
  exit 1
fi

version="$(sed -nE 's/^project\(terraform-provider-kalvora VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || { echo "install.sh: no project version in CMakeLists.txt" >&2; exit 1; }
case "$(uname -m)" in
  x86_64) platform=linux_amd64 ;;
  aarch64) platform=linux_arm64 ;;
  *) echo "install.sh: unsupported machine $(uname -m)" >&2; exit 1 ;;
esac

for host in registry.terraform.io registry.opentofu.org; do
  dir="$mirror/$host/kalvora/kalvora/$version/$platform"
  mkdir -p "$dir"
  # A fresh file, never one sharing its inode with the build: a later build
  # must not change what a lock file has already recorded the hash of.
  install -m 0755 "$binary" "$dir/terraform-provider-kalvora_v$version.tmp"
  mv -f "$dir/terraform-provider-kalvora_v$version.tmp" "$dir/terraform-provider-kalvora_v$version"
  echo "installed $dir/terraform-provider-kalvora_v$version"
done
