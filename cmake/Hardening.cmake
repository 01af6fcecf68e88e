# SPDX-License-Identifier: Apache-2.0
# Debian's hardening flags for release and package builds: fortified C
# library calls, the stack protector, a read-only relocation table bound at
# load (relro, now), position-independent programs. They are taken from
# dpkg-buildflags with every hardening feature asked for, less its choice of
# optimisation and debug information, which the build type makes. Debug and
# sanitizer builds go without: fortification needs optimisation, and the
# sanitizers bring their own checks. tests/hardening/ checks the products.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT WIN32
   AND NOT SECLABEL_SANITIZE AND NOT SECLABEL_TSAN AND NOT SECLABEL_FUZZ)
  set(seclabel_hardening_default ON)
else()
  set(seclabel_hardening_default OFF)
endif()
option(SECLABEL_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)"
       ${seclabel_hardening_default})

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

if(SECLABEL_HARDENING)
  find_program(SECLABEL_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT SECLABEL_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "SECLABEL_HARDENING needs dpkg-buildflags: run scripts/install-deps.sh")
  endif()
  set(seclabel_hardening_compile "")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${SECLABEL_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag IN LISTS flags)
      if(flag MATCHES "^-(g|O)|^-ffile-prefix-map=|^-fdebug-prefix-map=")
        continue()  # the build type's business
      endif()
      if(kind STREQUAL "LDFLAGS")
        add_link_options(${flag})
      else()
        list(APPEND seclabel_hardening_compile ${flag})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES seclabel_hardening_compile)
  add_compile_options(${seclabel_hardening_compile})
  message(STATUS "hardening flags: ${seclabel_hardening_compile}")
endif()
