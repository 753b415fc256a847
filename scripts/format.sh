#!/usr/bin/env bash
# Formats the hand-written C++ (.cc, .h, .inc) with clang-format-16 and the
# repository's .clang-format, in place. Generated files (first line
# "// Code generated ... DO NOT EDIT.") are left as their generators write them.
# Usage: scripts/format.sh [--check] [file...]
#   (no files)  every such file git tracks
#   --check     change nothing: list the files that are not formatted and
#               exit 1 when there is one
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT="${CLANG_FORMAT:-clang-format-16}"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
command -v "$FORMAT" >/dev/null ||
  { echo "format.sh: $FORMAT is missing: run bash scripts/setup.sh --packages-only" >&2; exit 2; }

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(git ls-files -- '*.cc' '*.h' '*.inc')
fi
hand_written=()
for f in "${files[@]}"; do
  head -1 "$f" | grep -qE '^// Code generated .* DO NOT EDIT\.$' || hand_written+=("$f")
done
[ ${#hand_written[@]} -gt 0 ] || exit 0

if [ "$check" = 0 ]; then
  printf '%s\0' "${hand_written[@]}" | xargs -0 -n 16 -P "$(nproc)" "$FORMAT" -i --style=file
  exit 0
fi

# One line per file whose formatted text differs from what is on disk.
unformatted="$(printf '%s\0' "${hand_written[@]}" |
  xargs -0 -n 16 -P "$(nproc)" sh -c 'for f; do "$0" --style=file "$f" | cmp -s - "$f" || echo "$f"; done' "$FORMAT" |
  sort)"
if [ -n "$unformatted" ]; then
  echo "$unformatted"
  echo "format.sh: $(echo "$unformatted" | wc -l) file(s) not formatted: run bash scripts/format.sh" >&2
  exit 1
fi
echo "format.sh: ${#hand_written[@]} files formatted"
