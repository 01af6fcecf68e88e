#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Files made by one build are used by the other: the Linux tool and the
# Windows tool (under wine) share one key home (wine sees the Unix root as
# Z:), protect and restore each other's files, and read each other's
# configuration files (the Windows one with CRLF lines, the Linux one with LF)
# and the portable stored form of a PIN.
#   interchange.sh NATIVE_TOOL WINDOWS_TOOL WINE_RUN LABEL_JSON [large]
#   interchange.sh NATIVE_TOOL WINDOWS_TOOL WINE_RUN LABEL_JSON pair OTHER_WINDOWS_TOOL
# With `large`, only the slow case: a sparse file of 4 GiB + 1000 bytes both ways.
# With `pair`, the two Windows builds (32-bit and 64-bit) in one wine prefix,
# as one Windows user runs them, with the Linux build: files, the key home and
# the configuration file, the stored PIN included, go every way.
# Exit status 0 when every check passes, 77 (skipped) when the native tool
# (or the other Windows tool) has not been built.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/script_preamble.sh"

native=$1 windows=$2 wine_run=$3 label_json=$4 mode=${5:-quick} other=${6:-}
if [[ ! -x "$native" ]]; then
  echo "the native tool $native is not built (make build first)"
  exit 77
fi
if [[ $mode == pair && ! -f "$other" ]]; then
  echo "the other Windows tool $other is not built (make test-win32 first)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/seclabel-interchange.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/state"
export LABEL_ENGINE_HOME="$work/home" XDG_STATE_HOME="$work/state"

lin() { "$native" -q "$@"; }
win() { LABEL_ENGINE_HOME="Z:$work/home" "$wine_run" "$windows" -q "$@"; }
oth() { LABEL_ENGINE_HOME="Z:$work/home" "$wine_run" "$other" -q "$@"; }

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
  case $from in
    linux) lin protect "$plain" "$sealed" -l "$work/label.der" ;;
    windows) win protect "$(w "$plain")" "$(w "$sealed")" -l "$(w "$work/label.der")" ;;
    other) oth protect "$(w "$plain")" "$(w "$sealed")" -l "$(w "$work/label.der")" ;;
  esac
  check "$name: protected" test -s "$sealed"
  case $to in
    linux) lin restore "$sealed" "$back" ;;
    windows) win restore "$(w "$sealed")" "$(w "$back")" ;;
    other) oth restore "$(w "$sealed")" "$(w "$back")" ;;
  esac
  check "$name: restored byte for byte" cmp -s "$plain" "$back"
  rm -f "$plain" "$sealed" "$back"
}

if [[ $mode == pair ]]; then
  # Files every way between the three builds.
  for size in 0 257 5000; do
    for way in "windows other" "other windows" "linux other" "other linux"; do
      protect_restore ${way% *} ${way#* } $size
    done
  done
  # The configuration file of one Windows build serves the other, the PIN
  # protected for the user included: same user, same protection.
  pin=2468x
  (umask 077 && printf '%s\n' "$pin" >"$work/pin")
  win device enrol --user pairuser --pin-file "$(w "$work/pin")" -c "$(w "$work/pair.ini")"
  check "the first Windows build wrote its file" test -s "$work/pair.ini"
  check "the other Windows build reads its user name" \
    bash -c "LABEL_ENGINE_HOME='Z:$work/home' '$wine_run' '$other' credentials show -c '$(w "$work/pair.ini")' 2>&1 | grep -q pairuser"
  check "the other Windows build opens the device with its stored PIN" \
    oth device open --stored -c "$(w "$work/pair.ini")"
  oth credentials store --user pairuser --slot 1 --pin-file "$(w "$work/pin")" \
    -c "$(w "$work/other.ini")"
  check "the other Windows build wrote its file" test -s "$work/other.ini"
  check "the first Windows build opens the device with the other's stored PIN" \
    win device open --stored -c "$(w "$work/other.ini")"
  check "Linux reads the Windows file's user name" \
    bash -c "'$native' credentials show -c '$work/other.ini' 2>&1 | grep -q pairuser"
elif [[ $mode == large ]]; then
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

checks_passed interchange
