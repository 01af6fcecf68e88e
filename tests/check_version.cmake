# SPDX-License-Identifier: Apache-2.0
# The version is written once, in project(VERSION): the public header's
# macros and the newest entry of CHANGELOG.md must name it, and the header's
# SONAME number must be the ABI version.
file(READ ${ROOT}/include/seclabel/seclabel_core.h header)
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "#define SECLABEL_VERSION_${part} ([0-9]+)" found "${header}")
  list(APPEND header_version "${CMAKE_MATCH_1}")
endforeach()
list(JOIN header_version "." header_version)
if(NOT header_version STREQUAL VERSION)
  message(FATAL_ERROR "the header says version ${header_version}, project(VERSION) ${VERSION}")
endif()
string(REGEX MATCH "#define SECLABEL_SOVERSION ([0-9]+)" found "${header}")
if(NOT CMAKE_MATCH_1 STREQUAL SOVERSION)
  message(FATAL_ERROR "the header's SECLABEL_SOVERSION is ${CMAKE_MATCH_1}, the build's ${SOVERSION}")
endif()
file(STRINGS ${ROOT}/CHANGELOG.md entries REGEX "^## ")
list(GET entries 0 newest)
if(NOT newest MATCHES "^## ${VERSION}( |$)")
  message(FATAL_ERROR "CHANGELOG.md's newest entry is \"${newest}\", not version ${VERSION}")
endif()
