#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs, with apt-get, every Debian package that building and testing need,
# and only those that are missing. Safe to run any number of times.
#   scripts/install-deps.sh            native build, tests, benchmarks, packages
#                                      (dpkg-dev, lintian) and the header's checks
#                                      against other string layouts (libc++)
#   scripts/install-deps.sh --win32    also the mingw-w64 toolchain and wine, and
#                                      lld and llvm (lld-link, llvm-dlltool) for the
#                                      import libraries and the Microsoft-mode client
#   scripts/install-deps.sh --win64    all of --win32, and the x86-64 mingw-w64
#                                      toolchain and wine64 for the 64-bit build
set -euo pipefail

native=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest
        libbenchmark-dev libssl-dev openssl clang-format libcli11-dev nlohmann-json3-dev
        pkg-config dpkg-dev lintian libc++-dev libc++abi-dev)
win32=(g++-mingw-w64-i686-posix wine wine32:i386 lld llvm)
win64=(g++-mingw-w64-x86-64-posix wine64)

want=("${native[@]}")
case "${1:-}" in
  --win32) want+=("${win32[@]}") ;;
  --win64) want+=("${win32[@]}" "${win64[@]}") ;;
esac

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then $sudo dpkg --add-architecture i386; fi
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
