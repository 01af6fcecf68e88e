#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that every source file git tracks names its licence in an SPDX line
# among its first lines; with --fix, adds "SPDX-License-Identifier: Apache-2.0"
# as the first line (after a #! line) in the file's comment syntax. Outside a
# git checkout there is nothing to check.
#   scripts/spdx-check.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
[[ "${1:-}" == "--fix" ]] && fix=1
git rev-parse --is-inside-work-tree > /dev/null 2>&1 || exit 0
tag="SPDX-License-Identifier: Apache-2.0"
missing=0
while IFS= read -r -d '' file; do
  head -n 5 "$file" | grep -q "SPDX-License-Identifier:" && continue
  if [[ $fix == 0 ]]; then
    echo "no SPDX line: $file" >&2
    missing=1
    continue
  fi
  first=$(head -n 1 "$file")
  case $file in
    *.c | *.cpp | *.h) if [[ $first == /\** ]]; then line="/* $tag */"; else line="// $tag"; fi ;;
    *.map) line="/* $tag */" ;;
    *.def) line="; $tag" ;;
    *) line="# $tag" ;;
  esac
  if [[ $first == '#!'* ]]; then
    { echo "$first"; echo "$line"; tail -n +2 "$file"; } > "$file.spdx"
  else
    { echo "$line"; cat "$file"; } > "$file.spdx"
  fi
  chmod --reference="$file" "$file.spdx"
  mv "$file.spdx" "$file"
done < <(git ls-files -z -- '*.c' '*.cpp' '*.h' '*.sh' '*.cmake' '*.in' '*.map' '*.def' \
           'CMakeLists.txt' '*/CMakeLists.txt' 'Makefile' '.ci/run' ':!:fuzz/corpus/')
if [[ $missing == 1 ]]; then
  echo "spdx-check: the files above have no SPDX line; scripts/spdx-check.sh --fix adds one" >&2
  exit 1
fi
