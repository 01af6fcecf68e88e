# SPDX-License-Identifier: Apache-2.0
# CLI11 and nlohmann-json, Debian's header-only packages (libcli11-dev,
# nlohmann-json3-dev). Every build, the Windows one too, reads them from the
# system's header folder through a folder of the build's own that holds links
# to just these two, so that a cross build sees no other system header.
find_path(SECLABEL_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(SECLABEL_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT SECLABEL_CLI11_INCLUDE_DIR OR NOT SECLABEL_NLOHMANN_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "CLI11 or nlohmann-json is missing: run scripts/install-deps.sh")
endif()

set(SECLABEL_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only-packages)
file(MAKE_DIRECTORY ${SECLABEL_HEADER_ONLY_DIR})
file(CREATE_LINK ${SECLABEL_CLI11_INCLUDE_DIR}/CLI ${SECLABEL_HEADER_ONLY_DIR}/CLI SYMBOLIC)
file(CREATE_LINK ${SECLABEL_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann
     ${SECLABEL_HEADER_ONLY_DIR}/nlohmann SYMBOLIC)

# Both as system headers: their own warnings are not ours to fix.
add_library(seclabel_cli11 INTERFACE)
target_include_directories(seclabel_cli11 SYSTEM INTERFACE ${SECLABEL_HEADER_ONLY_DIR})
add_library(seclabel_nlohmann_json INTERFACE)
target_include_directories(seclabel_nlohmann_json SYSTEM INTERFACE ${SECLABEL_HEADER_ONLY_DIR})
