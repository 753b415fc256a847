#!/usr/bin/env bash
# The pages under docs/ must be what tools/gen_docs.py makes of the plugin's
# schema, the templates and the example files: regenerate into a scratch
# folder and fail on any difference. The schema is the committed dump when
# there is one (a test keeps it equal to the plugin), else the built plugin's.
set -euo pipefail
cd "$(dirname "$0")/../.."
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
python3 tools/gen_docs.py --out "$tmp"
status=0
while IFS= read -r page; do
  if ! cmp -s "$tmp/$page" "$page"; then
    echo "$page is out of date: run python3 tools/gen_docs.py" >&2
    status=1
  fi
done < <(cd "$tmp" && find docs -type f | sort)
while IFS= read -r page; do
  if [ ! -e "$tmp/$page" ]; then
    echo "$page has no template under templates/: add one or remove the page" >&2
    status=1
  fi
done < <(find docs -type f | sort)
exit $status
