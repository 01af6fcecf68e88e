# SPDX-License-Identifier: Apache-2.0
# Debian packages made by CPack from the install rules (cmake/Install.cmake),
# one per component: `cmake --build build --target package` writes them into
# build/packages/. The package builds are the release builds: the hardening
# flags (cmake/Hardening.cmake) are on. A Windows build makes its ZIP
# package instead (cmake/WindowsPackage.cmake, from cmake/Install.cmake).
if(WIN32)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME seclabel)
set(CPACK_PACKAGE_VENDOR "The seclabel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "seclabel developers <seclabel@example.org>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(SECLABEL_BUILD_TOOL)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${SECLABEL_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The library's shlibs entry and the ldconfig trigger, written here: CPack
# writes neither for a library in a private folder.
set(control_extra ${PROJECT_BINARY_DIR}/package-control/runtime)
file(MAKE_DIRECTORY ${control_extra})
file(WRITE ${control_extra}/shlibs
     "libseclabelcore ${SECLABEL_ABI_VERSION} ${SECLABEL_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION})\n")
file(WRITE ${control_extra}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${control_extra}/shlibs ${control_extra}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"security-labelling core library and its reference label engine
seclabel puts files under a security label (a classification marking with
its access rules), encodes them into its own container format, restores and
verifies them, relabels them in place and keeps a user's device credentials.

This package holds the core library and the reference label engine (SM3,
SM4 and a software credential device), which the library loads from its own
folder.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${SECLABEL_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${SECLABEL_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"security-labelling core library: development files
seclabel puts files under a security label, encodes them into its own
container format, restores, verifies and relabels them.

This package holds the public C++ header (C++14 and later), the CMake
package (find_package(seclabel)) and the pkg-config file.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${SECLABEL_TOOL_PACKAGE})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${SECLABEL_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOL_DESCRIPTION
"command-line tool of the seclabel security-labelling library
seclabel protects, restores, verifies, inspects and relabels files under
security labels from a shell, builds labels from JSON, and enrols users on
the label engine's credential device.")

include(CPack)
