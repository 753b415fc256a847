#!/usr/bin/env bash
# Runs examples/main with the built plugin against the fake platform on
# loopback: `tofu init`, `tofu apply`, the outputs, a second plan that must
# be empty, `tofu destroy`, and a look at the fake's own state that must
# hold nothing the example made. Nothing outside a temporary directory is
# touched. PLUGIN names another plugin binary, EXAMPLE another folder.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
TOFU_VERSION=v1.12.6
CACHE="${KALVORA_CACHE:-$HOME/.cache/kalvora}"
TOFU="$CACHE/opentofu-$TOFU_VERSION/tofu"
VERSION=0.11.0
PLUGIN="${PLUGIN:-build-release/cmd/terraform-provider-kalvora}"
case "$PLUGIN" in /*) ;; *) PLUGIN="$ROOT/$PLUGIN" ;; esac
EXAMPLE="${EXAMPLE:-examples/main}"

[ -x "$PLUGIN" ] || { echo "example.sh: no plugin at $PLUGIN: build it with scripts/build.sh" >&2; exit 1; }
[ -x "$TOFU" ] || bash scripts/setup.d/opentofu.sh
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
# A filesystem mirror holding the plugin under its own address. A hard link:
# the host only reads and hashes the file.
pkg="$WORK/mirror/registry.terraform.io/kalvora/kalvora/$VERSION/linux_$ARCH"
mkdir -p "$pkg"
ln -f "$PLUGIN" "$pkg/terraform-provider-kalvora_v$VERSION" 2>/dev/null \
  || cp "$PLUGIN" "$pkg/terraform-provider-kalvora_v$VERSION"
cat >"$WORK/tofurc" <<RC
disable_checkpoint = true
provider_installation {
  filesystem_mirror {
    path    = "$WORK/mirror"
    include = ["registry.terraform.io/kalvora/kalvora"]
  }
  direct {
    exclude = ["registry.terraform.io/kalvora/kalvora"]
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
export TF_CLI_CONFIG_FILE="$WORK/tofurc" TF_IN_AUTOMATION=1 TF_INPUT=0 CHECKPOINT_DISABLE=1
export KALVORA_ENDPOINT="$ENDPOINT" KALVORA_TOKEN="$TOKEN"
unset KALVORA_PROJECT_ID TF_REATTACH_PROVIDERS TF_PLUGIN_CACHE_DIR

echo "== tofu init"
cd "$WORK/config"
"$TOFU" init -input=false -no-color
echo "== tofu apply"
"$TOFU" apply -auto-approve -input=false -no-color
echo "== outputs"
"$TOFU" output -no-color
echo "== a second plan (expects no changes)"
set +e
"$TOFU" plan -detailed-exitcode -input=false -no-color >"$WORK/plan2.txt" 2>&1
rc=$?
set -e
case $rc in
  0) echo "No changes." ;;
  2) cat "$WORK/plan2.txt"; echo "example.sh: the second plan shows changes" >&2; exit 1 ;;
  *) cat "$WORK/plan2.txt"; exit "$rc" ;;
esac
echo "== tofu destroy"
"$TOFU" destroy -auto-approve -input=false -no-color
echo "== what is left on the platform"
(cd "$ROOT" && python3 -m tests.fake_platform.leftovers "${ENDPOINT%/v1}") \
  || { echo "example.sh: the destroy left these objects behind" >&2; exit 1; }
echo "Nothing."
echo "== done"
