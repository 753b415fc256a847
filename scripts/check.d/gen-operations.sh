#!/usr/bin/env bash
# The generated API operations must match api/operations.tsv: re-run the
# generator in check mode, which fails on any difference.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 tools/gen_operations.py --check
