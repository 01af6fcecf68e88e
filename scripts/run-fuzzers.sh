#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every fuzzer of a fuzz build for a bounded time on a copy of its starting
# corpus. Exits non-zero when a fuzzer finds a crash.
#   scripts/run-fuzzers.sh [build folder, default build-fuzz] [seconds each, default 20]
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
# The file fuzzers' private folders (engine home, files, journals), in memory
# when possible and removed also after a crash.
shm=/dev/shm
[[ -d $shm && -w $shm ]] || shm=$work
files=$(mktemp -d -p "$shm" seclabel-fuzz.XXXXXX)
trap 'rm -rf "$work" "$files"' EXIT
export SECLABEL_FUZZ_FOLDER=$files
status=0
for fuzzer in "$build"/fuzz-programs/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  mkdir -p "$work/$name"
  # A fuzzer's seeds: fuzz/corpus/<name>, else the folder of its family (label_parse: label).
  seeds="$root/fuzz/corpus/$name"
  [[ -d "$seeds" ]] || seeds="$root/fuzz/corpus/${name%%_*}"
  [[ -d "$seeds" ]] && cp "$seeds"/* "$work/$name"/ 2>/dev/null || true
  # The fuzzers of label DER start from the example label, the one data file
  # tests/fixtures/example_label.der; those of the JSON form start from the
  # example labels' JSON too.
  [[ "$seeds" == */corpus/label || "$seeds" == */corpus/label_fields ]] &&
    cp "$root/tests/fixtures/example_label.der" "$work/$name/example_label.der"
  # The fuzzers of the JSON form of labels start from the example labels too.
  [[ "$name" == *json* ]] && cp "$root"/examples/labels/*.json "$work/$name"/
  echo "fuzzing $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$work/$name-" "$work/$name" >"$work/$name.log" 2>&1; then
    echo "fuzzer $name failed:"; tail -n 40 "$work/$name.log"
    ls "$work/$name"-* 2>/dev/null && cp "$work/$name"-* "$build/" 2>/dev/null || true
    status=1
  else
    grep -E '^#[0-9]+.*(DONE|pulse)' "$work/$name.log" | tail -n 1 || true
  fi
done
exit $status
