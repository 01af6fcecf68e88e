#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# seclabel protect on many files in one run: 1,000 files of 4 KiB in one run
# against one run per file (goal: 10x or more); the same files with -j 8
# against -j 1 (goals: 5x or more, and -j 1 at 3,000 files/s or more); and
# 8 files of 128 MiB with -j 8 against -j 1 (goal: 6x or more). -j 1 and
# -j 8 alternate, best of ROUNDS. Beside the small files, the file system's
# own floor for the same system calls on 1 and 8 threads (batch_floor),
# which bounds what -j 8 can gain on this machine.
# Builds nothing; prints the figures, asserts nothing.
#   bench/batch_files.sh [build-dir, default build]   (SMALL=n, BIG_MIB=n, ROUNDS=n)
set -eu

build=${1:-build}
. "$(dirname "$0")/bench_support.sh"
tool="$build/out/seclabel"
floor="$build/bench-programs/batch_floor"
require "$tool" "$floor"
small=${SMALL:-1000}
big_mib=${BIG_MIB:-128}

start_work

mkdir -p "$work/small" "$work/one" "$work/each" "$work/big" "$work/j1" "$work/j8"
i=0
while [ "$i" -lt "$small" ]; do
  head -c 4096 /dev/urandom >"$work/small/f$i"
  i=$((i + 1))
done

one_run() { "$tool" -q protect -l "$work/label.der" -r "$work/small" --out-dir "$work/one"; }
per_file() {
  for f in "$work"/small/*; do
    "$tool" -q protect -l "$work/label.der" "$f" "$work/each/${f##*/}.sl"
  done
}
batch=$(timed one_run)
each=$(timed per_file)
awk -v n="$small" -v b="$batch" -v e="$each" 'BEGIN {
  printf "%d files of 4 KiB: one run %.2f s, one run per file %.2f s: %.1fx (goal 10x)\n",
         n, b, e, e / b }'

rounds=${ROUNDS:-3}
# Each round writes into folders of its own, all removed at the end: on an
# ext4 without a journal, a file created within 30 s of the deletion of
# others in its block group is given an inode only after the allocator has
# looked past each of the deleted ones, so removing the last round's 2,000
# files first would time that search rather than the tool.
small_jobs() {
  mkdir -p "$work/s$1.$r"
  "$tool" -q protect -l "$work/label.der" -r "$work/small" --out-dir "$work/s$1.$r" -j "$1"
}
# alternate counts its rounds in $r, which names each round's folders.
alternate "$rounds" : "small_jobs 1" "small_jobs 8"
s1=$first s8=$second
rm -rf "$work"/s1.* "$work"/s8.*
awk -v n="$small" -v a="$s1" -v b="$s8" 'BEGIN {
  printf "%d files of 4 KiB: -j 1 %.3f s (%.0f files/s, goal 3000), -j 8 %.3f s (%.0f files/s): %.1fx (goal 5x)\n",
         n, a, n / a, b, n / b, a / b }'
mkdir "$work/floor"
"$floor" "$work/small" "$work/floor" 8 "$rounds"
rm -rf "$work/floor"

i=0
while [ "$i" -lt 8 ]; do
  head -c $((big_mib * 1048576)) /dev/urandom >"$work/big/b$i"
  i=$((i + 1))
done
jobs() { "$tool" -q protect -l "$work/label.der" -r "$work/big" --out-dir "$work/j$1" -j "$1"; }
fresh() { rm -rf "$work/j1" "$work/j8" && mkdir -p "$work/j1" "$work/j8"; }
alternate "$rounds" fresh "jobs 1" "jobs 8"
j1=$first j8=$second
awk -v m="$big_mib" -v a="$j1" -v b="$j8" 'BEGIN {
  printf "8 files of %d MiB: -j 1 %.2f s (%.0f MiB/s), -j 8 %.2f s (%.0f MiB/s): %.1fx (goal 6x)\n",
         m, a, 8 * m / a, b, 8 * m / b, a / b }'
