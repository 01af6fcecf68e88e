#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# seclabel added to another project with add_subdirectory: it configures with
# none of the tool's or the tests' dependencies looked for, building the
# consumer's program builds the engine too, and the program protects,
# relabels and restores a file.
#   subdirectory_test.sh SOURCE TOOL CXX   (TOOL: a built seclabel, for the labels)
set -euo pipefail
source=$1 tool=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# Any look for these fails the configure step.
cmake -S "$source/tests/install/subdirectory_consumer" -B "$work/build" -G Ninja \
  -DCMAKE_CXX_COMPILER="$cxx" -DSECLABEL_SOURCE_DIR="$source" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
for variable in SECLABEL_CLI11_INCLUDE_DIR SECLABEL_NLOHMANN_JSON_INCLUDE_DIR GTest_DIR benchmark_DIR; do
  ! grep -q "^$variable:" "$work/build/CMakeCache.txt" || fail "configuring looked for $variable"
done
cmake --build "$work/build" --target consumer -j 2 > "$work/build.log" 2>&1 ||
  { tail -30 "$work/build.log"; fail "build"; }
engine=$(find "$work/build" -name label.so -print -quit)
[[ -n "$engine" ]] || fail "building the consumer did not build the engine"

mkdir -m 700 "$work/home" "$work/config" "$work/data"
export LABEL_ENGINE_HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
sed 's/"classificationLevel": 3/"classificationLevel": 5/' "$source/examples/labels/example.json" \
  > "$work/other.json"
"$tool" -q build-label "$source/examples/labels/example.json" -o "$work/label.der"
"$tool" -q build-label "$work/other.json" -o "$work/other.der"
head -c 20000 /dev/urandom > "$work/content"
"$work/build/consumer" "$work/label.der" "$work/other.der" "$work/content" > "$work/out" ||
  fail "consumer: $(cat "$work/out")"
cmp -s "$work/content" "$work/content.restored" || fail "restored content differs"
echo "subdirectory test: ok"
