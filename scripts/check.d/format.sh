#!/usr/bin/env bash
# Every hand-written C++ file must be as clang-format leaves it with the
# repository's .clang-format: run bash scripts/format.sh to format them.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash scripts/format.sh --check
