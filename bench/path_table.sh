#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The speed table of every engine CPU path this machine has, in one run: per
# path, SM3 and SM4-CTR beside `openssl speed`, and every whole-file
# operation beside one SM3 stream over the same content (the floor), and
# the peak memory once. Builds nothing: pass the build folder (default build/).
#   bench/path_table.sh [build-dir] [size in MiB, default 1024]
#   PATHS="aesni avx2-vaes" bench/path_table.sh   (default: every path)
# Paths the CPU lacks are run capped at the best path below them, and say so.
set -eu
build=${1:-build}
mib=${2:-1024}
here=$(dirname "$0")
paths=${PATHS:-"portable aesni avx2-aesni avx2-vaes avx2-gfni avx512-vaes avx512-gfni"}

for path in $paths; do
  echo "== LABEL_ENGINE_CPU=$path"
  LABEL_ENGINE_CPU=$path "$here/engine_vs_openssl.sh" "$build"
  LABEL_ENGINE_CPU=$path "$build/bench-programs/files_bench" --table "$mib" "${ROUNDS:-3}"
  echo
done
echo "== peak memory, $mib MiB"
"$build/bench-programs/files_bench" --peak-memory "$mib"
