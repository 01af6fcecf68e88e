#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks ELF files for Debian's hardening, read with readelf: a read-only
# relocation table (GNU_RELRO) bound at load (BIND_NOW), the stack protector
# (__stack_chk_fail) and fortified C library calls (__*_chk) in use, and a
# position-independent executable for each program.
#   check_hardening.sh [--program FILE | FILE]...
set -euo pipefail
status=0
bad() { echo "FAILED: $1: $2" >&2; status=1; }
program=0
for arg in "$@"; do
  if [[ $arg == --program ]]; then program=1; continue; fi
  f=$arg
  readelf -lW "$f" | grep -q GNU_RELRO || bad "$f" "no GNU_RELRO segment (-Wl,-z,relro)"
  readelf -dW "$f" | grep -Eq "\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW" || bad "$f" "not bound at load (-Wl,-z,now)"
  imports=$(readelf --dyn-syms -W "$f" | awk '$7 == "UND" {print $8}')
  grep -q "^__stack_chk_fail" <<<"$imports" || bad "$f" "no stack protector (-fstack-protector-strong)"
  grep -Eq "^__[a-z_]+_chk@" <<<"$imports" || bad "$f" "no fortified call (-D_FORTIFY_SOURCE)"
  if [[ $program == 1 ]]; then
    readelf -dW "$f" | grep -Eq "\(FLAGS_1\).*PIE" || bad "$f" "not a position-independent executable"
  fi
  program=0
done
exit $status
