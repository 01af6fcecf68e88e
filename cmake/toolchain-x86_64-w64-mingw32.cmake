# SPDX-License-Identifier: Apache-2.0
# Cross build for 64-bit Windows (x86-64), run under wine64 in a 64-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(SECLABEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(SECLABEL_WINE_RUN wine64-run.sh)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
