#!/usr/bin/env bash
# The unit tests under ASan+UBSan and the concurrency tests under TSan
# (scripts/sanitizers.sh). KV_SKIP_RELIABILITY=1 skips it for a quick local run.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "${KV_SKIP_RELIABILITY:-}" = 1 ] && { echo "sanitizer runs skipped (KV_SKIP_RELIABILITY=1)"; exit 0; }
exec bash scripts/sanitizers.sh asan tsan
