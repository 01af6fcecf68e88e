#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows ZIP package as an integrator uses it: made by cpack in the build
# folder, unpacked, checked for its files, and a Microsoft-mode program (the
# shipped-header client) built against the unpacked include/ and lib/ alone
# and run under wine beside the unpacked DLLs; examples/windows, the CMake
# project for Microsoft callers, configured, built and run against it with
# clang-cl and lld-link (msvc-toolchain.cmake); the unpacked tool runs too.
#   windows_package.sh BUILD_DIR PACKAGE_NAME CLANG_CL TARGET LLD_LINK KERNEL32_LIB
#                      CLIENT_DIR WINE_RUN EXAMPLE_DIR
# Exit status 0 when every check passes.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/script_preamble.sh"

build=$1 name=$2 clang_cl=$3 target=$4 lld_link=$5 kernel32=$6 client=$7 wine_run=$8 example=$9
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/seclabel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# cpack into a folder of this run's own, so that parallel runs do not meet.
check "cpack makes the ZIP" \
  cpack -G ZIP -B "$work/cpack" --config "$build/CPackConfig.cmake" -D CPACK_PACKAGE_DIRECTORY="$work/cpack" >"$work/cpack.log" 2>&1
zip="$work/cpack/$name.zip"
check "the ZIP is named $name.zip" test -s "$zip"
(cd "$work" && cmake -E tar xf "$zip") || { echo "FAILED: unpacking"; exit 1; }
root="$work/$name"
for file in bin/seclabelcore.dll bin/label.dll bin/seclabel.exe bin/seclabelcore.dll.debug \
            bin/label.dll.debug bin/seclabel.exe.debug lib/seclabelcore.lib lib/label.lib \
            lib/libseclabelcore.dll.a include/seclabel/seclabel_core.h \
            include/seclabel/label_engine_statuses.h README-windows.md LICENSE NOTICES; do
  check "the package holds $file" test -s "$root/$file"
done
check "README-windows has the section on Windows callers" \
  grep -q '^## Calling from a Windows program' "$root/README-windows.md"

# The shipped-header client against the package alone.
out="$work/client"
mkdir -p "$out/home"
check "a Microsoft-mode program compiles against the package's header" \
  "$clang_cl" --target="$target" /nologo /c /std:c++17 /W4 /WX /O1 /Oy- /GS- /GR- /Zl /X \
  /clang:-fno-builtin /clang:-mno-stack-arg-probe "/I$client/std" "/I$root/include" \
  "/Fo$out/client.obj" -- "$client/header_client.cpp"
check "and links against the package's import libraries" \
  "$lld_link" /nologo /entry:clientMain /subsystem:console /nodefaultlib "/out:$root/bin/client.exe" \
  "$out/client.obj" "$kernel32" "$root/lib/seclabelcore.lib" "$root/lib/label.lib"
check "and runs beside the package's DLLs" \
  bash -c "cd '$root/bin' && LABEL_ENGINE_HOME='Z:$out/home' '$wine_run' ./client.exe"
# The example project, as a Microsoft caller builds it.
check "the stand-in run-time library compiles" \
  "$clang_cl" --target="$target" /nologo /c /O1 /GS- /GR- /Zl /X /W4 /WX /clang:-fno-builtin \
  /clang:-mno-stack-arg-probe "/Fo$out/crt.obj" -- "$here/crt/crt.cpp"
check "examples/windows configures against the package" \
  cmake -G Ninja -S "$example" -B "$out/example" -DCMAKE_TOOLCHAIN_FILE="$here/msvc-toolchain.cmake" \
  -DSECLABEL_CLANG_CL="$clang_cl" -DSECLABEL_MSVC_TARGET="$target" -DSECLABEL_LLD_LINK="$lld_link" \
  -DSECLABEL_STD_STANDINS="$client/std" -DSECLABEL_CRT_OBJECT="$out/crt.obj" \
  -DSECLABEL_KERNEL32="$kernel32" -DSECLABEL_ROOT="$root" -DCMAKE_BUILD_TYPE=Release \
  >"$out/example.log" 2>&1
check "examples/windows builds" cmake --build "$out/example" >>"$out/example.log" 2>&1
check "the example runs and reports the engine's version" \
  bash -c "cd '$out/example' && LABEL_ENGINE_HOME='Z:$out/home' '$wine_run' ./seclabel_example.exe | grep -q 'label engine version'"
check "the package's tool runs and finds its library" \
  bash -c "LABEL_ENGINE_HOME='Z:$out/home' '$wine_run' '$root/bin/seclabel.exe' --version | grep -q 'core library'"

checks_passed package
