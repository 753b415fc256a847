#!/usr/bin/env bash
# The main job, after set-up: builds the plugin and OpenTofu (when not built
# yet), starts the fake platform on loopback, and runs `tofu init` and
# `tofu apply` on examples/main against it, shows the outputs and destroys
# everything again. Nothing outside a temporary directory is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD_DIR="${BUILD_DIR:-build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
TOFU_VERSION=v1.12.6
CACHE="${KALVORA_CACHE:-$HOME/.cache/kalvora}"
TOFU="$CACHE/opentofu-$TOFU_VERSION/tofu"
VERSION=0.11.0
EXAMPLE="${EXAMPLE:-examples/main}"

echo "== building the plugin"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target terraform-provider-kalvora
PLUGIN="$BUILD_DIR/cmd/terraform-provider-kalvora"
[ -x "$PLUGIN" ] || { echo "example.sh: the plugin was not built at $PLUGIN" >&2; exit 1; }

echo "== OpenTofu"
bash scripts/setup.d/opentofu.sh
[ -x "$TOFU" ] || { echo "example.sh: OpenTofu is missing at $TOFU" >&2; exit 1; }

WORK="$(mktemp -d /tmp/kalvora-example.XXXXXX)"
FAKE_PID=""
cleanup() {
  if [ -n "$FAKE_PID" ] && kill -0 "$FAKE_PID" 2>/dev/null; then
    kill "$FAKE_PID" 2>/dev/null || true
    wait "$FAKE_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

case "$(uname -m)" in
  x86_64 | amd64) ARCH=amd64 ;;
  aarch64 | arm64) ARCH=arm64 ;;
  *) echo "example.sh: unsupported machine $(uname -m)" >&2; exit 1 ;;
esac
# A filesystem mirror holding the freshly built plugin as kalvora/kalvora.
for host in registry.terraform.io registry.opentofu.org; do
  pkg="$WORK/mirror/$host/kalvora/kalvora/$VERSION/linux_$ARCH"
  mkdir -p "$pkg"
  cp "$PLUGIN" "$pkg/terraform-provider-kalvora_v$VERSION"
done
cat >"$WORK/tofurc" <<RC
disable_checkpoint = true
provider_installation {
  filesystem_mirror {
    path    = "$WORK/mirror"
    include = ["registry.terraform.io/kalvora/kalvora", "registry.opentofu.org/kalvora/kalvora"]
  }
}
RC

echo "== starting the fake platform"
TOKEN="kvtk-example-token"
python3 -m tests.fake_platform --port 0 --token "$TOKEN" --url-file "$WORK/url" >"$WORK/fake.log" 2>&1 &
FAKE_PID=$!
for _ in $(seq 1 100); do
  [ -s "$WORK/url" ] && break
  kill -0 "$FAKE_PID" 2>/dev/null || { cat "$WORK/fake.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$WORK/url" ] || { echo "example.sh: the fake platform did not start" >&2; cat "$WORK/fake.log" >&2; exit 1; }
ENDPOINT="$(head -n1 "$WORK/url")"
echo "fake platform at $ENDPOINT"

mkdir -p "$WORK/config"
cp "$EXAMPLE"/*.tf "$WORK/config/"
cd "$WORK/config"
export TF_CLI_CONFIG_FILE="$WORK/tofurc" TF_IN_AUTOMATION=1 TF_INPUT=0 CHECKPOINT_DISABLE=1
export KALVORA_ENDPOINT="$ENDPOINT" KALVORA_TOKEN="$TOKEN"
unset KALVORA_PROJECT_ID TF_REATTACH_PROVIDERS

echo "== tofu init"
"$TOFU" init -input=false -no-color
echo "== tofu apply"
"$TOFU" apply -auto-approve -input=false -no-color
echo "== outputs"
"$TOFU" output -no-color
echo "== a second plan (expects no changes)"
set +e
"$TOFU" plan -detailed-exitcode -input=false -no-color >"$WORK/plan2.txt"
rc=$?
set -e
case $rc in
  0) echo "No changes." ;;
  2) cat "$WORK/plan2.txt"; echo "example.sh: the second plan shows changes" >&2; exit 1 ;;
  *) cat "$WORK/plan2.txt"; exit "$rc" ;;
esac
echo "== tofu destroy"
"$TOFU" destroy -auto-approve -input=false -no-color
echo "== done"
