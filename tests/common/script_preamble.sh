# SPDX-License-Identifier: Apache-2.0
# What the bash test scripts share, sourced at their start:
#   source "$(dirname "${BASH_SOURCE[0]}")/../common/script_preamble.sh"
# check counts a check and names it when it fails; checks_passed ends the
# script with the tally and its exit status.
failures=0 checks=0

# check REASON COMMAND...: runs COMMAND. When it fails, REASON is printed
# after "FAILED: ", the failure counted, and check returns 1.
check() {
  local reason=$1
  shift
  checks=$((checks + 1))
  if ! "$@"; then
    failures=$((failures + 1))
    echo "FAILED: $reason"
    return 1
  fi
}

# checks_passed WHAT: "N of M WHAT checks passed"; its status is 0 only
# when every check passed, so that as the script's last command it is the
# script's exit status.
checks_passed() {
  echo "$((checks - failures)) of $checks $1 checks passed"
  [[ $failures -eq 0 ]]
}

# A Unix path as the Windows build names it under wine (the Unix root is Z:).
w() { echo "Z:$1"; }
