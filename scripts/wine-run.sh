#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a Windows program under wine in the project's own wine prefix; the
# win32 build uses it as its cross-compiling emulator, so test discovery at
# build time and ctest both go through it.
#   scripts/wine-run.sh PROGRAM [ARGS...]   run PROGRAM
#   scripts/wine-run.sh --init              only create the prefix
# The prefix (WINEPREFIX, default build-win32/wineprefix) is created once, with
# `wineboot --init`, under a lock so that parallel runs wait for it. No display
# is used and wine's own diagnostics are off unless WINEDEBUG says otherwise.
# SECLABEL_WINE_ARCH=win64 (scripts/wine64-run.sh) runs 64-bit programs with
# wine64 in a 64-bit prefix instead (default build-win64/wineprefix).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
arch="${SECLABEL_WINE_ARCH:-win32}"
case "$arch" in
  win32) wine=wine ;;
  # Debian's `wine` starts the 32-bit loader whenever it is installed.
  win64) wine=/usr/lib/wine/wine64 && export WINELOADER=$wine ;;
  *) echo "wine-run.sh: SECLABEL_WINE_ARCH must be win32 or win64" >&2 && exit 2 ;;
esac
export WINEPREFIX="${WINEPREFIX:-$root/build-$arch/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=$arch
# No Mono or Gecko installer prompts, no window: nothing here needs a display.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

if [[ ! -f "$WINEPREFIX/.seclabel-ready" ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f "$WINEPREFIX/.seclabel-ready" ]]; then
    rm -rf "$WINEPREFIX"
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.seclabel-ready"
  fi
  exec 9>&-
fi

[[ "${1:-}" == "--init" ]] && exit 0
exec "$wine" "$@"
