# SPDX-License-Identifier: Apache-2.0
# Cross build for 32-bit Windows (i686), run under wine in a 32-bit prefix.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SECLABEL_MINGW_TRIPLE i686-w64-mingw32)
set(SECLABEL_WINE_RUN wine-run.sh)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
