#!/usr/bin/env bash
# The main job: installs the packages (and builds OpenTofu when it is
# missing), builds the plugin alone - no test binaries - and runs
# examples/main against the fake platform (scripts/example.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --no-build
bash scripts/build.sh
exec bash scripts/example.sh
