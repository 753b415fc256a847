#!/usr/bin/env bash
# Builds the OpenTofu command line that the end-to-end tests drive, once per
# machine, into a cache outside the repository. It is built from the Go module
# proxy through the wrapper module in tools/opentofu, whose go.sum pins every
# module's hash: module verification stays on and the checksum database is
# never needed. Nothing of OpenTofu is kept in the repository.
set -euo pipefail
cd "$(dirname "$0")/../.."

TOFU_VERSION=v1.12.6
CACHE="${KALVORA_CACHE:-$HOME/.cache/kalvora}"
OUT="$CACHE/opentofu-$TOFU_VERSION/tofu"

if [ -x "$OUT" ]; then
  have="$(TF_CLI_CONFIG_FILE=/dev/null "$OUT" version 2>/dev/null || true)"
  case "$have" in "OpenTofu $TOFU_VERSION"*) exit 0 ;; esac
fi

GO="$(command -v go || true)"
[ -n "$GO" ] || { [ -x /usr/local/go/bin/go ] && GO=/usr/local/go/bin/go; }
if [ -z "$GO" ]; then
  echo "opentofu.sh: the Go toolchain (1.26.6 or newer) is needed to build OpenTofu $TOFU_VERSION" >&2
  exit 1
fi

echo "== building OpenTofu $TOFU_VERSION into $OUT"
mkdir -p "$(dirname "$OUT")"
tmp="$OUT.tmp.$$"
trap 'rm -f "$tmp"' EXIT
(
  cd tools/opentofu
  # -mod=readonly: a module missing from go.sum is an error, never a lookup.
  GOFLAGS="-mod=readonly -buildvcs=false" GOTOOLCHAIN=local \
    "$GO" build -trimpath \
      -ldflags "-s -w -X github.com/opentofu/opentofu/version.dev=no" \
      -o "$tmp" github.com/opentofu/opentofu/cmd/tofu
)
mv -f "$tmp" "$OUT"
TF_CLI_CONFIG_FILE=/dev/null "$OUT" version | head -1
