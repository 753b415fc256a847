#!/usr/bin/env bash
# The concurrency tests under ThreadSanitizer (scripts/sanitizers.sh tsan);
# the ASan+UBSan run of the unit tests is scripts/test.sh's test build.
# KV_SKIP_RELIABILITY=1 skips it for a quick local run.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "${KV_SKIP_RELIABILITY:-}" = 1 ] && { echo "TSan run skipped (KV_SKIP_RELIABILITY=1)"; exit 0; }
exec bash scripts/sanitizers.sh tsan
