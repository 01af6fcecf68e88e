#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a fresh prefix, as a packager does, and uses it as
# an integrator does: a separate CMake project (find_package), a pkg-config
# build and a plain g++ -std=c++14 build of examples/using_the_library, each
# protecting, relabelling and restoring a file; then the installed tool.
#   install_test.sh BUILD SOURCE LIBDIR VERSION SOVERSION CXX
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) libdir=$3 version=$4 soversion=$5 cxx=$6
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2> /dev/null; rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
private=$prefix/$libdir/seclabel
manifest=$build/install_manifest.txt
[[ -s "$manifest" ]] || fail "install_manifest.txt is empty"
for f in "$private/libseclabelcore.so.$version" "$private/label.so" \
         "$prefix/include/seclabel/seclabel_core.h" "$prefix/bin/seclabel" \
         "$prefix/$libdir/cmake/seclabel/seclabelConfig.cmake" \
         "$prefix/$libdir/pkgconfig/seclabel.pc"; do
  [[ -f "$f" ]] || fail "not installed: $f"
done
for link in "$prefix/$libdir/libseclabelcore.so.$soversion" "$prefix/$libdir/libseclabelcore.so"; do
  [[ -L "$link" ]] || fail "not a link: $link"
  [[ "$(readlink -f "$link")" == "$(readlink -f "$private/libseclabelcore.so.$version")" ]] ||
    fail "$link does not reach the private library"
done
[[ ! -e "$prefix/$libdir/label.so" ]] || fail "the engine is outside the private folder"

# The users' files and keys of their own.
mkdir -m 700 "$work/home" "$work/config" "$work/data" "$work/files"
export LABEL_ENGINE_HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
head -c 70000 /dev/urandom > "$work/files/content"

# The labels: the example one and one of another level, built by the installed tool.
tool=$prefix/bin/seclabel
sed 's/"classificationLevel": 3/"classificationLevel": 5/' "$source/examples/labels/example.json" \
  > "$work/other.json"
"$tool" -q build-label "$source/examples/labels/example.json" -o "$work/label.der"
"$tool" -q build-label "$work/other.json" -o "$work/other.der"

run_example() {  # NAME PROGRAM
  local case=$work/files/$1
  cp "$work/files/content" "$case"
  "$2" "$work/label.der" "$work/other.der" "$case" > "$work/$1.out" || fail "$1: the example failed"
  grep -q "level 3" "$work/$1.out" && grep -q "relabelled: level 5" "$work/$1.out" ||
    fail "$1: $(cat "$work/$1.out")"
  cmp -s "$case" "$case.restored" || fail "$1: restored content differs"
}

# A separate CMake project: find_package(seclabel).
cmake -S "$source/examples/using_the_library" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" > "$work/cmake.log" ||
  { cat "$work/cmake.log"; fail "find_package project configure"; }
cmake --build "$work/cmake-build" > "$work/cmake-build.log" ||
  { cat "$work/cmake-build.log"; fail "find_package project build"; }
run_example find_package "$work/cmake-build/protect_relabel_restore"

# pkg-config.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[[ "$(pkg-config --modversion seclabel)" == "$version" ]] || fail "pkg-config version"
# shellcheck disable=SC2046
"$cxx" -std=c++14 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags seclabel) \
  "$source/examples/using_the_library/main.cpp" -o "$work/pc-example" $(pkg-config --libs seclabel) \
  -Wl,-rpath,"$prefix/$libdir"
run_example pkg-config "$work/pc-example"

# A plain g++ -std=c++14 build; found at run time through LD_LIBRARY_PATH.
g++ -std=c++14 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" \
  "$source/examples/using_the_library/main.cpp" -o "$work/plain-example" \
  -L"$prefix/$libdir" -lseclabelcore
readelf -d "$work/plain-example" | grep -q "NEEDED.*\[libseclabelcore.so.$soversion\]" ||
  fail "the plain build does not need libseclabelcore.so.$soversion"
LD_LIBRARY_PATH="$prefix/$libdir" run_example plain "$work/plain-example"

# The installed tool finds the library from bin/, and the library its engine
# beside its real file.
"$tool" --version > "$work/version"
grep -qx "core library $version ($(readlink -f "$private")/libseclabelcore.so.$version)" "$work/version" ||
  fail "seclabel --version: $(cat "$work/version")"
grep -q "^label engine [0-9]" "$work/version" || fail "no engine: $(cat "$work/version")"
cd "$work/files"
"$tool" -q protect content tool.sl -l "$work/label.der"
"$tool" -q relabel tool.sl -l "$work/other.der"
"$tool" info tool.sl | grep -q "level.*5" || fail "relabel by the tool: $("$tool" info tool.sl)"
"$tool" -q restore tool.sl tool.restored
cmp -s content tool.restored || fail "the tool's restored content differs"
# A user who may not write in the library's folder enrols without --config:
# the tool keeps the credentials in the user's own configuration file, and
# every command uses that one. Root may write anywhere, so as root this part
# runs as the user nobody.
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  command -v setpriv > /dev/null || { echo "install test: ok (no setpriv: per-user part left out)"; exit 0; }
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$work"
else
  chmod a-w "$private"
fi
user_home=$work/user
mkdir -p "$user_home/engine" "$user_home/config"
[[ $(id -u) -ne 0 ]] || chown -R 65534:65534 "$user_home"
chmod -R 700 "$user_home"
user_env=(env -i PATH="$PATH" HOME="$user_home" LABEL_ENGINE_HOME="$user_home/engine"
          XDG_CONFIG_HOME="$user_home/config")
echo 4321 | "${as_user[@]}" "${user_env[@]}" "$tool" -q device enrol --user bob --pin-stdin ||
  fail "enrol without --config in a read-only install"
[[ -f "$user_home/config/seclabel/Tavelin.ini" ]] || fail "no per-user configuration file"
[[ ! -e "$private/Tavelin.ini" ]] || fail "a configuration file was written beside the library"
"${as_user[@]}" "${user_env[@]}" "$tool" device status > "$work/status" ||
  fail "device status: $(cat "$work/status")"
grep -q "configuration file .*$user_home/config/seclabel/Tavelin.ini (this user's own" "$work/status" ||
  fail "device status does not name the per-user file: $(cat "$work/status")"
grep -q "stored user name .*bob" "$work/status" || fail "the stored name is not read back: $(cat "$work/status")"
[[ $(id -u) -eq 0 ]] || chmod u+w "$private"
echo "install test: ok ($(wc -l < "$manifest") files installed)"
