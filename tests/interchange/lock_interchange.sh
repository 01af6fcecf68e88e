#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The lock protocol between the builds: a Linux process and a Windows
# process (under wine, whose byte-range locks on a Unix file are fcntl locks
# of the wineserver) on the same file at the same time.
#   lock_interchange.sh NATIVE_TOOL WINDOWS_TOOL WINE_RUN LABEL_JSON \
#                       NATIVE_PARTNER WINDOWS_PARTNER
# 1. Both builds' lock_partner count up one counter under the exclusive lock,
#    interleaved: no update is lost.
# 2. While one build holds the lock (shared or exclusive), the other build's
#    tool reports it held when its wait is short (a relabel fails, changing
#    nothing; a verify fails under a writer's lock and passes beside a
#    reader's), and with a long wait relabels only once the holder let go.
# 3. Both tools relabel one protected file over and over at once while the
#    Linux tool verifies it: it is never seen damaged, and it ends intact
#    under one of the labels written.
# Exit status 0 when every check passes, 77 (skipped) when the native build
# has not been built.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/script_preamble.sh"

native=$1 windows=$2 wine_run=$3 label_json=$4 native_partner=$5 windows_partner=$6
for program in "$native" "$native_partner"; do
  if [[ ! -x "$program" ]]; then
    echo "the native program $program is not built (make build first)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/seclabel-locks.XXXXXX")
# Every background process ends by itself once its file is there (a Windows
# process under wine does not end on a signal to its launcher): the files are
# made, the processes waited for, then the folder goes.
cleanup() {
  touch "$work/go" "$work/release" "$work/stop" "$work/stop-keeper" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/state"
export LABEL_ENGINE_HOME="$work/home" XDG_STATE_HOME="$work/state"

lin() { "$native" -q "$@"; }
win() { LABEL_ENGINE_HOME="Z:$work/home" "$wine_run" "$windows" -q "$@"; }
lin_partner() { "$native_partner" "$@"; }
win_partner() { "$wine_run" "$windows_partner" "$@"; }
# The path as the given build names it.
path_for() { if [[ $1 == windows ]]; then w "$2"; else echo "$2"; fi; }
# Waits until FILE holds the line LINE (at most 60 s; Windows ends lines in CRLF).
await_line() {
  local i
  for ((i = 0; i < 6000; i++)); do
    tr -d '\r' 2>/dev/null <"$1" | grep -qx "$2" && return 0
    sleep 0.01
  done
  return 1
}
# The label text of a protected file, as the Linux tool reads it.
label_text() { "$native" info "$1" 2>/dev/null | sed -n 's/^label text *"\(.*\)"$/\1/p'; }

# Labels: the example as given, and one per build, the Linux one also at a
# lower level so that its relabels go both ways.
for name in linux windows; do
  sed "s/\"text1\": \"A\"/\"text1\": \"$name\"/" "$label_json" >"$work/$name.json"
done
sed -e 's/"text1": "A"/"text1": "linux-low"/' -e 's/"classificationLevel": 3/"classificationLevel": 2/' \
  "$label_json" >"$work/linux-low.json"
lin build-label "$label_json" -o "$work/label.der" || exit 1
head -c 70000 /dev/urandom >"$work/plain"
protected="$work/file.sl"
fresh_file() { lin protect "$work/plain" "$protected" -l "$work/label.der" -f; }

# The wineserver quits when its last client goes, and a wine process that
# starts just then dies ("recvmsg: Connection reset by peer"): one Windows
# process stays for the whole test, so the server does too.
touch "$work/keeper"
win_partner hold "$(path_for windows "$work/keeper")" shared "$(path_for windows "$work/stop-keeper")" \
  >"$work/keeper-out" 2>&1 &
check "the wineserver keeper started" await_line "$work/keeper-out" held || exit 1

# --- 1. One counter, both builds' writers at once.
counter="$work/counter"
head -c 64 /dev/zero >"$counter"
linux_rounds=1500 windows_rounds=600
lin_partner count "$counter" $linux_rounds "$work/go" >"$work/count-linux" 2>&1 &
linux_count=$!
win_partner count "$(path_for windows "$counter")" $windows_rounds "$(path_for windows "$work/go")" \
  >"$work/count-windows" 2>&1 &
windows_count=$!
check "both counters started" await_line "$work/count-linux" ready
check "both counters started" await_line "$work/count-windows" ready
touch "$work/go"
check "the Linux counter ran" wait "$linux_count"
check "the Windows counter ran" wait "$windows_count"
total=$(od -An -tu8 -N8 "$counter" | tr -d ' ')
check "no update lost between the builds: $total of $((linux_rounds + windows_rounds))" \
  test "$total" = $((linux_rounds + windows_rounds))
# Both must have seen the other's writes, or the two never ran at once.
for side in linux windows; do
  handoffs=$(sed -n 's/^handoffs \([0-9]*\).*/\1/p' "$work/count-$side" | tr -d '\r')
  echo "$side counter: ${handoffs:-?} rounds found the other's update"
  check "the $side counter met the other build's writes" test "${handoffs:-0}" -gt 0
done

# --- 2. One build holds the lock, the other build's tool meets it.
# held_case HOLDER KIND: the holder's lock_partner holds the file's lock as
# KIND; the other build runs its tool.
held_case() {
  local holder=$1 kind=$2 other tool case="$1-$2"
  if [[ $holder == linux ]]; then other=windows tool=win; else other=linux tool=lin; fi
  fresh_file
  cp "$protected" "$work/before"
  rm -f "$work/release" "$work/held"
  if [[ $holder == linux ]]; then
    lin_partner hold "$protected" "$kind" "$work/release" >"$work/held" 2>&1 &
  else
    win_partner hold "$(path_for windows "$protected")" "$kind" "$(path_for windows "$work/release")" \
      >"$work/held" 2>&1 &
  fi
  local holder_pid=$!
  check "$case: the $holder build holds the lock" await_line "$work/held" held
  if [[ $holder == windows && -r /proc/locks ]]; then
    # Wine gives the lock to the system as an fcntl lock of the wineserver:
    # on the lock byte itself, not clipped below it.
    local inode
    inode=$(stat -c %i "$protected")
    check "$case: wine's lock lies on the lock byte 2^63-2" \
      awk -v inode="$inode" -v byte=9223372036854775806 \
      '$0 ~ ":" inode " " && $(NF-1) == byte && $NF == byte { found = 1 } END { exit !found }' /proc/locks
  fi
  local file
  file=$(path_for "$other" "$protected")
  # A short wait: the lock is reported held and nothing changes.
  local status
  SECLABEL_LOCK_WAIT_MS=300 $tool relabel "$file" -l "$(path_for "$other" "$work/$other.json")" 2>/dev/null
  status=$?
  check "$case: the $other build's relabel reports the lock held ($status)" test $status -eq 1
  # Byte for byte as before (read without the lock, which is advisory).
  check "$case: the file is unchanged" cmp -s "$protected" "$work/before"
  local verify_status
  SECLABEL_LOCK_WAIT_MS=300 $tool verify "$file" >/dev/null 2>&1
  verify_status=$?
  if [[ $kind == exclusive ]]; then
    check "$case: the $other build's verify reports the lock held, not damage ($verify_status)" \
      test $verify_status -eq 1
    check "$case: the file is unchanged after the verify" cmp -s "$protected" "$work/before"
  else
    check "$case: the $other build's verify reads beside the reader ($verify_status)" \
      test $verify_status -eq 0
  fi
  # A long wait: the relabel waits for the holder and runs once it let go.
  SECLABEL_LOCK_WAIT_MS=30000 $tool relabel "$file" -l "$(path_for "$other" "$work/$other.json")" \
    >/dev/null 2>"$work/relabel-err" &
  local relabel_pid=$!
  sleep 1
  check "$case: the $other build's relabel waits while the lock is held" kill -0 "$relabel_pid"
  touch "$work/release"
  check "$case: the $other build's relabel ran once the lock was let go" wait "$relabel_pid" ||
    cat "$work/relabel-err"
  check "$case: the holder had let go first" await_line "$work/held" released
  check "$case: the holder ran" wait "$holder_pid"
  check "$case: the file carries the $other build's label" test "$(label_text "$protected")" = "$other"
  check "$case: the file is intact" lin verify "$protected"
}
for holder in linux windows; do
  for kind in exclusive shared; do held_case "$holder" "$kind"; done
done

# --- 3. Both tools relabel one file at once; the Linux tool verifies it.
fresh_file
rm -f "$work/stop"
(
  # Relabels and verifies until told to stop; a verify that finds the file
  # damaged (status 3) or fails to read it is recorded.
  n=0
  while [[ ! -e "$work/stop" ]]; do
    label=linux
    ((n % 2)) && label=linux-low
    SECLABEL_LOCK_WAIT_MS=30000 lin relabel "$protected" -l "$work/$label.json" 2>>"$work/linux-errors" ||
      echo "relabel $n failed" >>"$work/linux-failures"
    SECLABEL_LOCK_WAIT_MS=30000 lin verify "$protected" 2>>"$work/linux-errors" ||
      echo "verify $n: status $?" >>"$work/linux-failures"
    n=$((n + 1))
  done
  echo "$n" >"$work/linux-rounds"
) &
linux_loop=$!
windows_rounds=6 windows_failed=0
for ((i = 0; i < windows_rounds; i++)); do
  SECLABEL_LOCK_WAIT_MS=30000 win relabel "$(path_for windows "$protected")" \
    -l "$(path_for windows "$work/windows.json")" 2>>"$work/windows-errors" || windows_failed=$((windows_failed + 1))
done
touch "$work/stop"
wait "$linux_loop"
echo "concurrent relabels: $(cat "$work/linux-rounds" 2>/dev/null) Linux rounds, $windows_rounds Windows"
check "every Windows relabel ran ($windows_failed failed)" test $windows_failed -eq 0
check "every Linux relabel and verify passed" test ! -s "$work/linux-failures"
[[ -s "$work/linux-failures" ]] && head -5 "$work/linux-failures" "$work/linux-errors"
[[ -s "$work/windows-errors" ]] && head -5 "$work/windows-errors"
check "the Linux tool ran rounds beside the Windows one" test "$(cat "$work/linux-rounds" 2>/dev/null || echo 0)" -gt 1
check "the file ends intact (Linux)" lin verify "$protected"
check "the file ends intact (Windows)" win verify "$(path_for windows "$protected")"
last=$(label_text "$protected")
check "the file ends with one of the labels written ($last)" \
  bash -c "[[ '$last' == linux || '$last' == linux-low || '$last' == windows ]]"
check "its content comes back byte for byte" \
  bash -c "'$native' -q restore '$protected' '$work/back' && cmp -s '$work/plain' '$work/back'"

touch "$work/stop-keeper"
checks_passed "lock interchange"
