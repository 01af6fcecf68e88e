# SPDX-License-Identifier: Apache-2.0
if(SECLABEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(SECLABEL_FUZZ)
  # Every library the fuzz targets link is instrumented for coverage. Any
  # undefined behaviour ends the run as a crash, so a fuzzer never passes
  # over one with only a message.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(SECLABEL_TSAN)
  if(SECLABEL_SANITIZE OR SECLABEL_FUZZ)
    message(FATAL_ERROR "SECLABEL_TSAN does not combine with SECLABEL_SANITIZE or SECLABEL_FUZZ")
  endif()
  # Every library and test is instrumented, so that a race between any two
  # threads inside our code is reported.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
