# SPDX-License-Identifier: Apache-2.0
# -Wall -Wextra -Wpedantic on every target of the project; errors with SECLABEL_WERROR.
function(seclabel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(SECLABEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12 at -O3 reports -Wrestrict on chains of std::string operator+ and
    # -Wmaybe-uninitialized on bytes read back after a placement object ends
    # (GCC bugs 105329 and 105651), both in the standard headers' inlined
    # code of tests and benchmarks. There they stay warnings; the products'
    # own code keeps every warning an error.
    get_target_property(dir ${target} SOURCE_DIR)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND dir MATCHES "/(tests|bench)(/|$)")
      target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-error=restrict
                             -Wno-error=maybe-uninitialized>)
    endif()
  endif()
endfunction()
