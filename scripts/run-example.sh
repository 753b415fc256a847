#!/usr/bin/env bash
# The main job: set up, build the plugin, and show that it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -x scripts/example.sh ]; then
  exec bash scripts/example.sh
fi
echo "the plugin is not built yet"
