#!/usr/bin/env bash
# Checks the project's C++ files against .clang-format; with --fix, formats them in place.
# Usage: scripts/format-check.sh [--fix]
# The format is that of clang-format 14 (Debian 12's); other versions format some lines
# differently, so without it the check is skipped (exit status 77).
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null \
     && "$candidate" --version | grep -q 'version 14\.'; then
    formatter=$candidate
    break
  fi
done
if [ -z "$formatter" ]; then
  echo "format-check: SKIPPED: clang-format 14 not found (scripts/deps.sh test installs it)"
  exit 77
fi

mapfile -t files < <(find src tests bench fuzz tools -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ "${1:-}" = "--fix" ]; then
  "$formatter" -i "${files[@]}"
else
  "$formatter" --dry-run --Werror "${files[@]}"
  echo "format-check: ${#files[@]} files formatted as .clang-format says"
fi
