#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Files made by one build are used by the other: the Linux tool and the
# Windows tool (under wine) share one key home (wine sees the Unix root as
# Z:), protect and restore each other's files, and read each other's
# configuration files (the Windows one with CRLF lines, the Linux one with LF)
# and the portable stored form of a PIN.
#   interchange.sh NATIVE_TOOL WINDOWS_TOOL WINE_RUN LABEL_JSON [large]
# With `large`, only the slow case: a sparse file of 4 GiB + 1000 bytes both ways.
# Exit status 0 when every check passes, 77 (skipped) when the native tool
# has not been built.
set -uo pipefail

native=$1 windows=$2 wine_run=$3 label_json=$4 mode=${5:-quick}
if [[ ! -x "$native" ]]; then
  echo "the native tool $native is not built (make build first)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/seclabel-interchange.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/state"
export LABEL_ENGINE_HOME="$work/home" XDG_STATE_HOME="$work/state"
failures=0 checks=0

lin() { "$native" -q "$@"; }
win() { LABEL_ENGINE_HOME="Z:$work/home" "$wine_run" "$windows" -q "$@"; }
# A Unix path as the Windows build names it.
w() { echo "Z:$1"; }
check() {  # check REASON COMMAND...
  local reason=$1
  shift
  checks=$((checks + 1))
  if ! "$@"; then
    failures=$((failures + 1))
    echo "FAILED: $reason"
  fi
}

lin build-label "$label_json" -o "$work/label.der" || exit 1

# protect_restore FROM TO SIZE: FROM protects a file of SIZE bytes, TO
# restores it; the content must come back byte for byte.
protect_restore() {
  local from=$1 to=$2 size=$3 name="$1-to-$2-${3#sparse:}"
  local plain="$work/$name.plain" sealed="$work/$name.sl" back="$work/$name.back"
  if [[ "$size" == sparse:* ]]; then
    truncate -s "${size#sparse:}" "$plain"
    printf 'the end' | dd of="$plain" bs=1 seek=$((${size#sparse:} - 7)) conv=notrunc status=none
  else
    head -c "$size" /dev/urandom >"$plain"
  fi
  if [[ $from == linux ]]; then
    lin protect "$plain" "$sealed" -l "$work/label.der"
  else
    win protect "$(w "$plain")" "$(w "$sealed")" -l "$(w "$work/label.der")"
  fi
  check "$name: protected" test -s "$sealed"
  if [[ $to == linux ]]; then
    lin restore "$sealed" "$back"
  else
    win restore "$(w "$sealed")" "$(w "$back")"
  fi
  check "$name: restored byte for byte" cmp -s "$plain" "$back"
  rm -f "$plain" "$sealed" "$back"
}

if [[ $mode == large ]]; then
  size=sparse:$((4 * 1024 * 1024 * 1024 + 1000))
  protect_restore linux windows "$size"
  protect_restore windows linux "$size"
else
  # Sizes: empty, one block, one byte over, several blocks with a partial last.
  for size in 0 256 257 5000; do
    protect_restore linux windows $size
    protect_restore windows linux $size
  done

  # Configuration files. Each build enrols (the Linux one first; the second
  # is checked against the first's PIN) and stores the credentials; the other
  # reads the user name back. A PIN protected for one platform's user cannot
  # be read on the other, so only the name crosses in that form.
  pin=4711x
  (umask 077 && printf '%s\n' "$pin" >"$work/pin")
  lin device enrol --user crossuser --pin-file "$work/pin" -c "$work/linux.ini"
  check "the Linux build wrote its file" test -s "$work/linux.ini"
  win device enrol --user crossuser --pin-file "$(w "$work/pin")" -c "$(w "$work/windows.ini")" -f
  check "the Windows build wrote its file" test -s "$work/windows.ini"
  check "the Windows file has CRLF lines" grep -q $'\r$' "$work/windows.ini"
  check "the Linux file has LF lines" bash -c "! grep -q \$'\\r' '$work/linux.ini'"
  check "Windows reads the Linux file's user name" \
    bash -c "LABEL_ENGINE_HOME='Z:$work/home' '$wine_run' '$windows' credentials show -c 'Z:$work/linux.ini' 2>&1 | grep -q crossuser"
  check "Linux reads the Windows file's user name" \
    bash -c "'$native' credentials show -c '$work/windows.ini' 2>&1 | grep -q crossuser"

  # The portable stored form: Base64 of the PIN's bytes, each XORed with its
  # index. Written by hand with both kinds of line ends; both builds open the
  # device with it.
  stored=$(printf '%s' "$pin" | perl -ne 'my $i=0; print join("", map { chr(ord($_) ^ ($i++ & 255)) } split //)' | base64)
  name=$(printf '%s' crossuser | perl -ne 'my $i=0; print join("", map { chr(ord($_) ^ ($i++ & 255)) } split //)' | base64)
  printf '[CONFIG]\nUserName=%s\nPinCode=%s\n' "$name" "$stored" >"$work/portable-lf.ini"
  printf '[CONFIG]\r\nUserName=%s\r\nPinCode=%s\r\n' "$name" "$stored" >"$work/portable-crlf.ini"
  for ini in portable-lf portable-crlf; do
    check "Linux opens the device with the stored PIN form ($ini)" \
      lin device open --stored -c "$work/$ini.ini"
    check "Windows opens the device with the stored PIN form ($ini)" \
      win device open --stored -c "$(w "$work/$ini.ini")"
  done
  # A wrong PIN in the same form opens nothing on either: the form is read.
  wrong=$(printf '%s' 9999x | perl -ne 'my $i=0; print join("", map { chr(ord($_) ^ ($i++ & 255)) } split //)' | base64)
  printf '[CONFIG]\nUserName=%s\nPinCode=%s\n' "$name" "$wrong" >"$work/wrong.ini"
  check "Linux refuses a wrong stored PIN" bash -c "! '$native' -q device open --stored -c '$work/wrong.ini'"
  check "Windows refuses a wrong stored PIN" \
    bash -c "! LABEL_ENGINE_HOME='Z:$work/home' '$wine_run' '$windows' -q device open --stored -c 'Z:$work/wrong.ini'"
fi

echo "$((checks - failures)) of $checks interchange checks passed"
[[ $failures -eq 0 ]]
