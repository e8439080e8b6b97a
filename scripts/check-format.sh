#!/usr/bin/env bash
# Checks that the C++ files of scripts/format-clean.txt are as clang-format writes them with the
# project's .clang-format; lists those that are not, with what clang-format would change.
set -euo pipefail
cd "$(dirname "$0")/.."

bad=0
while read -r file; do
  case "$file" in ''|'#'*) continue ;; esac
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "check-format: $file is not in the house style (clang-format -i $file):" >&2
    clang-format "$file" | diff "$file" - >&2 || true
    bad=1
  fi
done < scripts/format-clean.txt
exit "$bad"
