#!/usr/bin/env bash
# A bounded libFuzzer run of every fuzz target (scripts/fuzz.sh; FUZZ_SECONDS
# in all, 480 by default). KV_SKIP_RELIABILITY=1 skips it for a quick local run.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "${KV_SKIP_RELIABILITY:-}" = 1 ] && { echo "fuzzing skipped (KV_SKIP_RELIABILITY=1)"; exit 0; }
exec bash scripts/fuzz.sh
