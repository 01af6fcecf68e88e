# SPDX-License-Identifier: Apache-2.0
# What the benchmarks share, sourced once build= names the build folder:
#   . "$(dirname "$0")/bench_support.sh"
# require checks that the programs are built; start_work makes the run's
# folder and the label the tool protects under; timed, least and alternate
# make the figures.

# require PROGRAM...: stops the script unless every PROGRAM is built.
require() {
  for program in "$@"; do
    if [ ! -x "$program" ]; then
      echo "no $program: build the project first (cmake --build $build)" >&2
      exit 1
    fi
  done
}

# A folder of the run's own in $work, removed when the script ends, which
# is also the key home; $tool builds the example label into $work/label.der.
start_work() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export LABEL_ENGINE_HOME="$work"
  source_root=$(cd "$(dirname "$0")/.." && pwd)
  "$tool" -q build-label "$source_root/examples/labels/example.json" -o "$work/label.der"
}

# Seconds since the epoch, with fractions.
now() { date +%s.%N; }
# Seconds that the command took.
timed() {
  start=$(now)
  "$@"
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
# The smaller of two figures; an empty first one is none yet.
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
# alternate ROUNDS PREPARE FIRST SECOND: ROUNDS rounds, each PREPARE and
# then FIRST and SECOND timed; the two alternate, so that a change of load
# on a shared machine reaches both, and each keeps its best round, in
# $first and $second. Each of PREPARE, FIRST and SECOND is a command split
# into words ("jobs 8"); PREPARE ":" does nothing.
alternate() {
  first="" second=""
  r=0
  while [ "$r" -lt "$1" ]; do
    $2
    first=$(least "$first" "$(timed $3)")
    second=$(least "$second" "$(timed $4)")
    r=$((r + 1))
  done
}
