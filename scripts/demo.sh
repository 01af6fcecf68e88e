#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The demonstration: the main job told as a short story through the tool,
# one explained line a step. Works in a folder of its own, with keys of its
# own, and removes both at the end.
#   scripts/demo.sh [build-dir, default build]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
tool="$build/out/seclabel"
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LABEL_ENGINE_HOME="$work/keys"  # the demo's keys, not the user's
mkdir -m 700 "$LABEL_ENGINE_HOME"
cd "$work"

# Prints the explanation and the command as a user would type it, then runs it.
step() {
  local shown="${*:2}"
  shown="${shown//$tool/seclabel}"
  printf '\n== %s\n$ %s\n' "$1" "${shown//$here\//}"
  "${@:2}" 2>&1
}

printf 'Quarterly figures: 1,204 units, up 7%%.\n' > report.txt
cp "$here/examples/labels/example.json" label.json

step "A security label is written as JSON and built into its DER form." \
  "$tool" build-label label.json -o label.der
step "The built label is byte for byte the project's example label (tests/fixtures)." \
  cmp label.der "$here/tests/fixtures/example_label.der"
step "Protecting a file encodes it under the key of the label's level (3)." \
  "$tool" protect report.txt report.sl -l label.der
step "What the files are: the protected one's level, level number, flags and label text." \
  "$tool" status report.txt report.sl
sed 's/"classificationLevel": 3/"classificationLevel": 64/' label.json > secret.json
step "Relabelling to another level (64) encodes the content anew, in place." \
  "$tool" relabel report.sl -l secret.json
step "The file now carries the new level." \
  "$tool" status report.sl
step "Restoring writes the content only once it matches the digest in the label." \
  "$tool" restore report.sl restored.txt
step "The restored file is the original, byte for byte." \
  cmp report.txt restored.txt
head -c "$(($(wc -c < report.sl) - 264))" report.sl > damaged.sl  # its last block gone
printf '\n== Verifying finds the intact file and the one cut short.\n$ %s\n' \
  "seclabel verify report.sl damaged.sl"
status=0
"$tool" verify report.sl damaged.sl 2>&1 || status=$?
[ "$status" -eq 3 ] || { echo "unexpected exit status $status"; exit 1; }
echo "(exit status 3: a content does not match its digest)"
printf '\nDone: label built, file protected, relabelled, restored and verified.\n'
printf 'The same job through the library'"'"'s own interface: %s\n' "$build/demo/seclabel_demo"
