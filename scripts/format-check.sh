#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that the project's own C and C++ files are as clang-format (the
# repository's .clang-format) writes them, changing nothing; with --fix, formats
# them in place. In a git checkout the files are those git tracks; otherwise
# every such file outside the build folders. The fuzz corpora never count.
#   scripts/format-check.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run -Werror)
[[ "${1:-}" == "--fix" ]] && mode=(-i)

list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hh' '*.hpp' ':!:fuzz/corpus/'
  else
    find . \( -path './build*' -o -path './fuzz/corpus' -o -path './.git' \) -prune -o \
      -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hh' \
      -o -name '*.hpp' \) -print0
  fi
}

if ! list_sources | xargs -0 --no-run-if-empty clang-format "${mode[@]}"; then
  echo "format-check: files above are not clang-formatted; scripts/format-check.sh --fix formats them" >&2
  exit 1
fi
