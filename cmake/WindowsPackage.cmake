# The Windows package: a ZIP (cpack -G ZIP in the build folder) holding what a
# Windows integrator needs, laid out as
#   bin/      seclabelcore.dll, label.dll, seclabel.exe, and their .debug files
#   lib/      seclabelcore.lib, label.lib (import libraries for Microsoft linkers)
#   include/  seclabel/seclabel_core.h
#   README-windows.md, LICENSE, notices/ (the tool's third-party notices)
# named seclabel-<version>-win32.zip or -win64.zip.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(SECLABEL_WINDOWS_FLAVOUR win64)
else()
  set(SECLABEL_WINDOWS_FLAVOUR win32)
endif()

# seclabel_windows_package(): the install rules and CPack's settings, once
# every product target exists.
function(seclabel_windows_package)
  install(TARGETS seclabelcore label seclabel RUNTIME DESTINATION bin)
  foreach(product IN ITEMS seclabelcore label seclabel)
    install(FILES $<TARGET_FILE:${product}>.debug DESTINATION bin)
  endforeach()
  foreach(library IN ITEMS seclabelcore label)
    install(FILES $<TARGET_FILE_DIR:${library}>/$<TARGET_FILE_BASE_NAME:${library}>.lib
            DESTINATION lib)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/include/seclabel/seclabel_core.h DESTINATION include/seclabel)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/README-windows.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . OPTIONAL)
  # The notices of the header-only libraries built into the tool, as Debian
  # ships them.
  install(FILES /usr/share/doc/libcli11-dev/copyright DESTINATION notices RENAME CLI11.txt)
  install(FILES /usr/share/doc/nlohmann-json3-dev/copyright DESTINATION notices
          RENAME nlohmann-json.txt)

  set(CPACK_GENERATOR ZIP PARENT_SCOPE)
  set(CPACK_PACKAGE_NAME seclabel PARENT_SCOPE)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION} PARENT_SCOPE)
  set(CPACK_PACKAGE_FILE_NAME seclabel-${PROJECT_VERSION}-${SECLABEL_WINDOWS_FLAVOUR} PARENT_SCOPE)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON PARENT_SCOPE)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF PARENT_SCOPE)
endfunction()
