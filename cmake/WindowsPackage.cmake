# SPDX-License-Identifier: Apache-2.0
# The Windows package: a ZIP (`cpack -G ZIP` in the build folder) of every
# component of the install rules (cmake/Install.cmake) and of the documents
# here, laid out as
#   bin/      seclabelcore.dll, label.dll, seclabel.exe, and their .debug files
#   lib/      seclabelcore.lib, label.lib (import libraries for Microsoft
#             linkers), and mingw's .dll.a
#   include/  seclabel/seclabel_core.h, seclabel/label_engine_statuses.h
#   README-windows.md, LICENSE, NOTICES (the tool's third-party notices)
# named seclabel-<version>-win32.zip or -win64.zip (SECLABEL_WINDOWS_FLAVOUR,
# set in CMakeLists.txt).

install(FILES ${PROJECT_SOURCE_DIR}/docs/README-windows.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION . COMPONENT runtime)
if(SECLABEL_BUILD_TOOL)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/seclabel/NOTICES DESTINATION . COMPONENT tool)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME seclabel)
set(CPACK_PACKAGE_VENDOR "The seclabel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME seclabel-${PROJECT_VERSION}-${SECLABEL_WINDOWS_FLAVOUR})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# One archive of every component.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
