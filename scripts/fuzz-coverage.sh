#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Source-based coverage (clang) of the files layer by fuzz corpora: builds
# the fuzz preset with coverage instrumentation in a folder of its own,
# replays every input of each corpus in a process of its own (so that an
# input that ends in a crash costs only itself) and reports core/files.
#   scripts/fuzz-coverage.sh <build folder> <target>=<corpus folder>...
# e.g. scripts/fuzz-coverage.sh /tmp/cov protected_file=fuzz/corpus/protected_file
set -euo pipefail
build=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
flags="-fprofile-instr-generate -fcoverage-mapping"
targets=()
for pair in "$@"; do targets+=("${pair%%=*}_fuzzer"); done
(cd "$root" && cmake --preset fuzz -B "$build" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate \
  -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate >/dev/null)
cmake --build "$build" --target label "${targets[@]}" >/dev/null
profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
# What the file fuzzers leave behind, also when an input ends in a crash.
export SECLABEL_FUZZ_FOLDER=$profiles
objects=()
for pair in "$@"; do
  target=${pair%%=*} corpus=${pair#*=}
  objects+=(-object "$build/fuzz-programs/${target}_fuzzer")
  for input in "$corpus"/*; do
    LLVM_PROFILE_FILE="$profiles/$target-%p.profraw" "$build/fuzz-programs/${target}_fuzzer" "$input" \
      >/dev/null 2>&1 || echo "ends in a crash: $target $input" >&2
  done
done
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$build/fuzz.profdata"
llvm-cov report -instr-profile="$build/fuzz.profdata" "${objects[@]:1}" "$root/core/files"
