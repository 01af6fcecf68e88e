#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# seclabel protect of one large file against the library's ProtectFile of
# the same file, each in a process of its own (goal: the tool at 0.8x the
# library's rate or better; the tool also checks what it wrote and flushes
# it to the disk). The two alternate, best of ROUNDS.
# Builds nothing; prints the figures, asserts nothing.
#   bench/protect_file.sh [build-dir, default build]   (MIB=n, default 1024; ROUNDS=n)
set -eu

build=${1:-build}
. "$(dirname "$0")/bench_support.sh"
tool="$build/out/seclabel"
library="$build/bench-programs/files_bench"
require "$tool" "$library"
mib=${MIB:-1024}
rounds=${ROUNDS:-3}

start_work
head -c $((mib * 1048576)) /dev/urandom >"$work/plain"

# Each removes its previous output first, inside its time: a file replaced
# only at the end (-f) keeps its pages until then, so that the new one's
# come from memory not used lately, which costs a virtual machine more.
by_library() { rm -f "$work/lib.sl" && "$library" --run protect "$work/plain" "$work/lib.sl"; }
by_tool() { rm -f "$work/tool.sl" && "$tool" -q protect -l "$work/label.der" "$work/plain" "$work/tool.sl"; }
alternate "$rounds" : by_library by_tool
lib=$first tl=$second
awk -v m="$mib" -v a="$lib" -v b="$tl" 'BEGIN {
  printf "protect of %d MiB: library ProtectFile %.2f s (%.0f MiB/s), seclabel protect %.2f s (%.0f MiB/s): %.2fx (goal 0.8x)\n",
         m, a, m / a, b, m / b, a / b }'
