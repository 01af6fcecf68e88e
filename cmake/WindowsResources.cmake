# SPDX-License-Identifier: Apache-2.0
# Resources of the Windows products: a version resource of the project's own
# (the version from project(VERSION), the one place it is kept) in every DLL
# and program, and a program's manifest.
enable_language(RC)

# seclabel_windows_resources(target DESCRIPTION text [MANIFEST file])
function(seclabel_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;MANIFEST" "")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(SECLABEL_RC_FILETYPE VFT_APP)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(SECLABEL_RC_FILETYPE VFT_DLL)
    set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(SECLABEL_RC_NAME ${name})
  set(SECLABEL_RC_FILE ${name}${suffix})
  set(SECLABEL_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(SECLABEL_RC_MANIFEST "")
  if(arg_MANIFEST)
    # CREATEPROCESS_MANIFEST_RESOURCE_ID (1) of type RT_MANIFEST (24).
    set(SECLABEL_RC_MANIFEST "1 24 \"${arg_MANIFEST}\"")
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}_resource.rc APPEND PROPERTY
                 OBJECT_DEPENDS ${arg_MANIFEST})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows_resource.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}_resource.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_resource.rc)
endfunction()

# The static thread library, which the core library takes in whole, without
# its own version resource (winpthread's version.o): a DLL carries only the
# project's. seclabel_winpthread builds the copy SECLABEL_WINPTHREAD_ARCHIVE.
find_file(SECLABEL_WINPTHREAD_ORIGINAL libwinpthread.a PATHS /usr/${SECLABEL_MINGW_TRIPLE}/lib
          NO_DEFAULT_PATH REQUIRED)
set(SECLABEL_WINPTHREAD_ARCHIVE ${CMAKE_BINARY_DIR}/winpthread/libwinpthread.a)
add_custom_command(OUTPUT ${SECLABEL_WINPTHREAD_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E copy ${SECLABEL_WINPTHREAD_ORIGINAL} ${SECLABEL_WINPTHREAD_ARCHIVE}
  COMMAND ${CMAKE_AR} d ${SECLABEL_WINPTHREAD_ARCHIVE} version.o
  DEPENDS ${SECLABEL_WINPTHREAD_ORIGINAL}
  VERBATIM)
add_custom_target(seclabel_winpthread DEPENDS ${SECLABEL_WINPTHREAD_ARCHIVE})
