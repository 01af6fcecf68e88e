# SPDX-License-Identifier: Apache-2.0
# Cross build for 32-bit Windows with Debian's mingw-w64 toolchain, posix
# threads variant (std::thread and std::mutex need it). Test programs run
# under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(SECLABEL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${SECLABEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SECLABEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SECLABEL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SECLABEL_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${SECLABEL_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${SECLABEL_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${SECLABEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every product and test program carries its own run-time libraries: nothing
# but system DLLs needs to sit beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# wine in the project's own prefix, created on first use (scripts/wine-run.sh).
get_filename_component(SECLABEL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SECLABEL_SOURCE_ROOT}/scripts/wine-run.sh
    CACHE FILEPATH "Runs the Windows test programs")
