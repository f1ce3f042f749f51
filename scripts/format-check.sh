#!/usr/bin/env bash
# Checks the format of the C/C++ files changed since the merge base with main (committed or not);
# on main itself, those of the last commit; without history, every file of the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='\.(c|cc|cpp|h|hpp)$'
files=""
if git rev-parse --git-dir >/dev/null 2>&1; then
  base=""
  for ref in origin/main main; do
    if git rev-parse -q --verify "$ref^{commit}" >/dev/null; then
      base=$(git merge-base HEAD "$ref" 2>/dev/null || true)
      break
    fi
  done
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    base=$(git rev-parse -q --verify "HEAD~1^{commit}" || true)
  fi
  if [ -n "$base" ]; then
    files=$(git diff --name-only --diff-filter=ACMR "$base" -- | grep -E "$pattern" || true)
  else
    files=$(git ls-files | grep -E "$pattern" || true)
  fi
else
  files=$(find . -path ./build -prune -o -type f -print | grep -E "$pattern" || true)
fi
if [ -z "$files" ]; then
  echo "format: no C/C++ file changed"
  exit 0
fi
echo "format: checking $(echo "$files" | wc -l) file(s)"
echo "$files" | xargs clang-format --dry-run -Werror --style=file
