# SPDX-License-Identifier: Apache-2.0
# Cross build for Windows with Debian's mingw-w64 toolchain, posix threads
# variant (std::thread and std::mutex need it), included by the toolchain file
# of each architecture after it has set CMAKE_SYSTEM_PROCESSOR,
# SECLABEL_MINGW_TRIPLE and SECLABEL_WINE_RUN. Test programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${SECLABEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SECLABEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SECLABEL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SECLABEL_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${SECLABEL_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${SECLABEL_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${SECLABEL_MINGW_TRIPLE}-objcopy CACHE FILEPATH "")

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
set(CMAKE_CROSSCOMPILING_EMULATOR ${SECLABEL_SOURCE_ROOT}/scripts/${SECLABEL_WINE_RUN}
    CACHE FILEPATH "Runs the Windows test programs")
