#!/usr/bin/env bash
# The Windows ZIP package as an integrator uses it: made by cpack in the build
# folder, unpacked, checked for its files, and a Microsoft-mode program (the
# shipped-header client) built against the unpacked include/ and lib/ alone
# and run under wine beside the unpacked DLLs; the unpacked tool runs too.
#   windows_package.sh BUILD_DIR PACKAGE_NAME CLANG_CL TARGET LLD_LINK KERNEL32_LIB
#                      CLIENT_DIR WINE_RUN
# Exit status 0 when every check passes.
set -uo pipefail

build=$1 name=$2 clang_cl=$3 target=$4 lld_link=$5 kernel32=$6 client=$7 wine_run=$8
work=$(mktemp -d "${TMPDIR:-/tmp}/seclabel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0 checks=0
check() {  # check REASON COMMAND...
  local reason=$1
  shift
  checks=$((checks + 1))
  if ! "$@"; then
    failures=$((failures + 1))
    echo "FAILED: $reason"
  fi
}

# cpack into a folder of this run's own, so that parallel runs do not meet.
check "cpack makes the ZIP" \
  cpack -G ZIP -B "$work/cpack" --config "$build/CPackConfig.cmake" -D CPACK_PACKAGE_DIRECTORY="$work/cpack" >"$work/cpack.log" 2>&1
zip="$work/cpack/$name.zip"
check "the ZIP is named $name.zip" test -s "$zip"
(cd "$work" && cmake -E tar xf "$zip") || { echo "FAILED: unpacking"; exit 1; }
root="$work/$name"
for file in bin/seclabelcore.dll bin/label.dll bin/seclabel.exe bin/seclabelcore.dll.debug \
            bin/label.dll.debug bin/seclabel.exe.debug lib/seclabelcore.lib lib/label.lib \
            include/seclabel/seclabel_core.h README-windows.md notices/CLI11.txt \
            notices/nlohmann-json.txt; do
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
check "the package's tool runs and finds its library" \
  bash -c "LABEL_ENGINE_HOME='Z:$out/home' '$wine_run' '$root/bin/seclabel.exe' --version | grep -q 'core library'"

echo "$((checks - failures)) of $checks package checks passed"
[[ $failures -eq 0 ]]
