#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A 4 GiB stream through the tool both ways, in bounded memory: restore to
# standard output, and protect from standard input. While each runs, the
# tool's resident memory and every in-memory file it holds are sampled; the
# largest sum must stay under 64 MiB, and the bytes must come through whole.
# Slow (minutes): runs only with SECLABEL_SLOW=1 (make test-slow), else
# reports itself skipped.
#   streams_large.sh TOOL LABEL.json
set -eu
if [ "${SECLABEL_SLOW:-0}" != 1 ]; then
  echo "skipped: set SECLABEL_SLOW=1 (make test-slow)"
  exit 77
fi
tool=$1
label_json=$2
limit_kib=$((64 * 1024))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LABEL_ENGINE_HOME="$work"
export TMPDIR="$work"
cd "$work"
"$tool" -q build-label "$label_json" -o label.der

# 4 GiB + 1000 bytes, sparse but for a random start and end.
head -c 1000000 /dev/urandom >big
truncate -s $((4 * 1024 * 1024 * 1024)) big
head -c 1000 /dev/urandom >>big
"$tool" -q protect big big.sl -l label.der

# Whether process $1 still runs (a finished one stays a zombie until waited for).
running() {
  state=$(awk '/^State:/ { print $2 }' "/proc/$1/status" 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != Z ]
}

# The largest resident memory plus in-memory files of process $1, in KiB,
# sampled until it ends.
peak() {
  most=0
  while running "$1"; do
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0)
    held=0
    for fd in /proc/"$1"/fd/*; do
      case $(readlink "$fd" 2>/dev/null) in
        /memfd:*) held=$((held + $(stat -L -c %s "$fd" 2>/dev/null || echo 0) / 1024)) ;;
      esac
    done
    now=$((${rss:-0} + held))
    [ "$now" -gt "$most" ] && most=$now
    sleep 0.2
  done
  echo "$most"
}

check() {
  if [ "$2" -ge "$limit_kib" ]; then
    echo "FAIL: $1 peaked at $2 KiB, limit $limit_kib KiB"
    exit 1
  fi
  echo "$1: peak $2 KiB (limit $limit_kib KiB)"
}

# Restore to standard output, compared with the source as it comes.
mkfifo out.fifo
cmp out.fifo big >cmp.txt 2>&1 &
cmp_pid=$!
"$tool" -q restore big.sl - >out.fifo &
tool_pid=$!
most=$(peak "$tool_pid")
wait "$tool_pid" || { echo "FAIL: restore to standard output"; exit 1; }
wait "$cmp_pid" || { echo "FAIL: restored bytes differ: $(cat cmp.txt)"; exit 1; }
check "restore big.sl -" "$most"

# Protect from standard input (a pipe), then verify what was written.
cat big | "$tool" -q protect - piped.sl -l label.der &
tool_pid=$!
most=$(peak "$tool_pid")
wait "$tool_pid" || { echo "FAIL: protect from standard input"; exit 1; }
check "protect - piped.sl" "$most"
"$tool" -q restore piped.sl || { echo "FAIL: piped.sl does not verify"; exit 1; }
size=$("$tool" info --json piped.sl | sed 's/.*"plainSize":\([0-9]*\).*/\1/')
[ "$size" = "$(stat -c %s big)" ] || { echo "FAIL: plain size $size"; exit 1; }
ls -A "$work" | grep -q seclabel-spool && { echo "FAIL: a spool file was left"; exit 1; }
echo ok
