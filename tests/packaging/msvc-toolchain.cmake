# SPDX-License-Identifier: Apache-2.0
# A Microsoft-mode build on this machine, for examples/windows: clang-cl and
# lld-link for SECLABEL_MSVC_TARGET, with no Microsoft headers or libraries.
# The few standard headers the example includes, and the run-time functions
# it calls, are stand-ins from tests/packaging/crt/ and tests/msvc_client/std/
# (SECLABEL_CRT_OBJECT: crt.cpp compiled; SECLABEL_KERNEL32: the import library).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_CXX_COMPILER ${SECLABEL_CLANG_CL})
set(CMAKE_CXX_COMPILER_TARGET ${SECLABEL_MSVC_TARGET})
set(CMAKE_LINKER ${SECLABEL_LLD_LINK})
set(CMAKE_MT /bin/true)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(standins ${CMAKE_CURRENT_LIST_DIR}/crt)
# In the cache, so that the platform's defaults (/EHsc, the system libraries)
# do not come in: no exception tables, no libraries but the stand-ins.
set(CMAKE_CXX_FLAGS
    "/X /EHs-c- /GS- /GR- /Zl /W4 /WX /clang:-fno-builtin /clang:-mno-stack-arg-probe -I${standins} -I${SECLABEL_STD_STANDINS}"
    CACHE STRING "Microsoft-mode flags without Microsoft's headers" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "/nodefaultlib /entry:mainCRTStartup /manifest:no")
set(CMAKE_CXX_STANDARD_LIBRARIES "${SECLABEL_CRT_OBJECT} ${SECLABEL_KERNEL32}" CACHE STRING "the stand-in run-time and kernel32" FORCE)
