# SPDX-License-Identifier: Apache-2.0
# The install rules, in three components that the Debian packages follow
# (cmake/Packaging.cmake):
#   runtime  the library and its engine in a private folder,
#            <libdir>/seclabel/, where the library finds the engine beside its
#            real file, and the library linked into <libdir> under its SONAME;
#   dev      the public header, the unversioned link, the CMake package
#            (find_package(seclabel), seclabel::seclabelcore), seclabel.pc;
#   tool     bin/seclabel (it finds the library from its own folder), its
#            man page, bash and zsh completion, the notices of what it
#            compiles in.
# Each component's documentation goes into share/doc/<its package's name>.
# On Windows they make the ZIP package instead (cmake/WindowsPackage.cmake).
include(CMakePackageConfigHelpers)
include(${PROJECT_SOURCE_DIR}/cmake/PackageDocs.cmake)

set(SECLABEL_RUNTIME_PACKAGE libseclabelcore${SECLABEL_ABI_VERSION})
set(SECLABEL_DEV_PACKAGE libseclabelcore-dev)
set(SECLABEL_TOOL_PACKAGE seclabel)
set(soname libseclabelcore.so.${SECLABEL_ABI_VERSION})

if(WIN32)
  # The Windows package's layout (cmake/WindowsPackage.cmake): the DLLs in
  # bin/, each with its debug file, the import libraries in lib/ (Microsoft
  # linkers' .lib, mingw's .dll.a).
  install(TARGETS seclabelcore label RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  foreach(library IN ITEMS seclabelcore label)
    install(FILES $<TARGET_FILE:${library}>.debug DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT runtime)
    install(FILES $<TARGET_FILE_DIR:${library}>/$<TARGET_FILE_BASE_NAME:${library}>.lib
            DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  endforeach()
else()
  install(TARGETS seclabelcore EXPORT seclabelTargets
          LIBRARY DESTINATION ${SECLABEL_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
  install(TARGETS label LIBRARY DESTINATION ${SECLABEL_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime)
  # The links, made in the build folder and installed as links.
  set(links ${PROJECT_BINARY_DIR}/install-links)
  file(MAKE_DIRECTORY ${links}/runtime ${links}/dev)
  file(CREATE_LINK seclabel/libseclabelcore.so.${PROJECT_VERSION} ${links}/runtime/${soname} SYMBOLIC)
  file(CREATE_LINK ${soname} ${links}/dev/libseclabelcore.so SYMBOLIC)
  install(FILES ${links}/runtime/${soname} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
  install(FILES ${links}/dev/libseclabelcore.so DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/seclabel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev FILES_MATCHING PATTERN "*.h")

if(NOT WIN32)
  # The CMake package.
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/seclabel)
  install(EXPORT seclabelTargets NAMESPACE seclabel:: DESTINATION ${cmake_dir} COMPONENT dev)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/seclabelConfig.cmake.in
    ${PROJECT_BINARY_DIR}/seclabelConfig.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/seclabelConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/seclabelConfig.cmake
                ${PROJECT_BINARY_DIR}/seclabelConfigVersion.cmake
          DESTINATION ${cmake_dir} COMPONENT dev)

  # The pkg-config file, relocatable: its prefix is found from its own folder.
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH SECLABEL_PC_TO_PREFIX /prefix/${pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" SECLABEL_PC_TO_PREFIX "${SECLABEL_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/seclabel.pc.in ${PROJECT_BINARY_DIR}/seclabel.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/seclabel.pc DESTINATION ${pc_dir} COMPONENT dev)
endif()

if(SECLABEL_BUILD_TOOL)
  install(TARGETS seclabel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  if(WIN32)
    install(FILES $<TARGET_FILE:seclabel>.debug DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  endif()
endif()
if(WIN32)
  # The package's own documents at its top (cmake/WindowsPackage.cmake).
  include(${PROJECT_SOURCE_DIR}/cmake/WindowsPackage.cmake)
  return()
endif()
if(SECLABEL_BUILD_TOOL)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/seclabel/NOTICES
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${SECLABEL_TOOL_PACKAGE} COMPONENT tool)
  if(NOT CMAKE_CROSSCOMPILING)
    include(${PROJECT_SOURCE_DIR}/cmake/ToolDocs.cmake)
  endif()
endif()

# Every package's copyright and changelog.
set(doc_components runtime dev tool)
set(doc_packages ${SECLABEL_RUNTIME_PACKAGE} ${SECLABEL_DEV_PACKAGE} ${SECLABEL_TOOL_PACKAGE})
foreach(component package IN ZIP_LISTS doc_components doc_packages)
  if(component STREQUAL "tool" AND NOT SECLABEL_BUILD_TOOL)
    continue()
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/package-docs/copyright
                ${PROJECT_BINARY_DIR}/package-docs/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
