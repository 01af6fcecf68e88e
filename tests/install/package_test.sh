#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the Debian packages with CPack, unpacks them (dpkg-deb -x) into a
# fresh root and uses them from there: the installed tool, and a consumer
# built against the unpacked -dev package that loads the library through its
# SONAME link in the system's library folder, from which the library finds
# its engine in the private folder. lintian, when present, must report no
# error and no warning.
#   package_test.sh BUILD SOURCE LIBDIR VERSION SOVERSION CXX
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) libdir=$3 version=$4 soversion=$5 cxx=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" > "$work/cpack.log" ||
  { cat "$work/cpack.log"; fail "cpack"; }
runtime=$(echo "$work"/packages/libseclabelcore${soversion}_${version}_*.deb)
dev=$(echo "$work"/packages/libseclabelcore-dev_${version}_*.deb)
tool_package=$(echo "$work"/packages/seclabel_${version}_*.deb)
for deb in "$runtime" "$dev" "$tool_package"; do
  [[ -f "$deb" ]] || fail "no package $deb: $(ls "$work/packages")"
done

# What each package holds, by the rules of a Debian library.
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
contents "$runtime" | grep -qx "/usr/$libdir/seclabel/libseclabelcore.so.$version" || fail "runtime: library"
contents "$runtime" | grep -qx "/usr/$libdir/seclabel/label.so" || fail "runtime: engine"
contents "$runtime" | grep -qx "/usr/$libdir/libseclabelcore.so.$soversion" || fail "runtime: SONAME link"
! contents "$runtime" | grep -q "include/\|\.pc$\|/libseclabelcore.so$" || fail "runtime holds development files"
contents "$dev" | grep -qx "/usr/$libdir/libseclabelcore.so" || fail "dev: link"
contents "$dev" | grep -qx "/usr/include/seclabel/seclabel_core.h" || fail "dev: header"
contents "$tool_package" | grep -qx "/usr/bin/seclabel" || fail "tool"
contents "$tool_package" | grep -qx "/usr/share/man/man1/seclabel.1.gz" || fail "tool: man page"
dpkg-deb -f "$tool_package" Depends | grep -q "libseclabelcore$soversion" || fail "tool: no dependency"

root=$work/root
for deb in "$runtime" "$dev" "$tool_package"; do dpkg-deb -x "$deb" "$root"; done
private=$root/usr/$libdir/seclabel
[[ "$(readlink -f "$root/usr/$libdir/libseclabelcore.so.$soversion")" == "$(readlink -f "$private/libseclabelcore.so.$version")" ]] ||
  fail "the SONAME link does not reach the private library"

# The packaged products are the hardened ones.
"$(dirname "$0")/check_hardening.sh" --program "$root/usr/bin/seclabel" \
  "$private/libseclabelcore.so.$version" "$private/label.so" || fail "hardening"

mkdir -m 700 "$work/home" "$work/config" "$work/data" "$work/files"
export LABEL_ENGINE_HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data

tool=$root/usr/bin/seclabel
"$tool" --version > "$work/version"
grep -qx "core library $version ($(readlink -f "$private")/libseclabelcore.so.$version)" "$work/version" ||
  fail "seclabel --version: $(cat "$work/version")"
sed 's/"classificationLevel": 3/"classificationLevel": 5/' "$source/examples/labels/example.json" \
  > "$work/other.json"
"$tool" -q build-label "$source/examples/labels/example.json" -o "$work/label.der"
"$tool" -q build-label "$work/other.json" -o "$work/other.der"
head -c 30000 /dev/urandom > "$work/files/content"
cd "$work/files"
"$tool" -q protect content tool.sl -l "$work/label.der"
"$tool" -q restore tool.sl tool.restored
cmp -s content tool.restored || fail "the tool's restored content differs"

# A consumer of the unpacked -dev package, run against the SONAME link.
"$cxx" -std=c++14 -Wall -Wextra -Wpedantic -Werror -I"$root/usr/include" \
  "$source/examples/using_the_library/main.cpp" -o "$work/consumer" \
  -L"$root/usr/$libdir" -lseclabelcore
cp content consumer-content
LD_LIBRARY_PATH="$root/usr/$libdir" "$work/consumer" "$work/label.der" "$work/other.der" \
  consumer-content > "$work/consumer.out" || fail "consumer: $(cat "$work/consumer.out")"
cmp -s consumer-content consumer-content.restored || fail "the consumer's restored content differs"
# The man page is a valid one.
if command -v man > /dev/null; then
  MANWIDTH=80 man -l "$root/usr/share/man/man1/seclabel.1.gz" 2> "$work/man.err" | grep -q "protect" ||
    fail "man page: $(cat "$work/man.err")"
  [[ ! -s "$work/man.err" ]] || fail "man page warnings: $(cat "$work/man.err")"
fi

if command -v lintian > /dev/null; then
  lintian --allow-root "$runtime" "$dev" "$tool_package" > "$work/lintian.out" 2>&1 || true
  if grep -q "^[EW]: " "$work/lintian.out"; then
    cat "$work/lintian.out"
    fail "lintian reports errors or warnings"
  fi
fi
echo "package test: ok"
ls -l "$work/packages"/*.deb | awk '{print $5, $9}' | sed "s|$work/packages/||"
