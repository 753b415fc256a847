#!/usr/bin/env bash
# The generated API records must match api/records.tsv: re-run the generator
# into a scratch copy and fail on any difference.
set -euo pipefail
cd "$(dirname "$0")/../.."
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/api" "$tmp/internal/klapi"
cp api/records.tsv "$tmp/api/"
python3 tools/gen_records.py "$tmp"
status=0
for f in "$tmp"/internal/klapi/*; do
  name="$(basename "$f")"
  if ! cmp -s "$f" "internal/klapi/$name"; then
    echo "internal/klapi/$name is out of date: run python3 tools/gen_records.py" >&2
    status=1
  fi
done
exit $status
