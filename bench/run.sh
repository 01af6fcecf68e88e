#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Every benchmark of the project, on this machine. Builds nothing: `make bench`
# builds first. Not part of the tests: nothing here asserts a speed.
#   bench/run.sh [build-dir, default build]
set -eu
build=${1:-build}
here=$(dirname "$0")

echo "== label engine beside OpenSSL"
"$here/engine_vs_openssl.sh" "$build"
echo
echo "== label_encode / label_decode per block"
"$build/bench-programs/bench_engine" --benchmark_filter='Label' 2>/dev/null
echo
echo "== protect and unprotect, 256 MiB"
"$build/bench-programs/files_bench" 256 3
echo
echo "== peak memory, 1 GiB"
"$build/bench-programs/files_bench" --peak-memory 1024
echo
echo "== relabel"
"$build/bench-programs/files_bench" --relabel 1024 256
echo
echo "== seclabel protect on many files"
"$here/batch_files.sh" "$build"
echo
echo "== label decoding and fingerprint per item"
"$build/bench-programs/label_bench" 2>/dev/null
