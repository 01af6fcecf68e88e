# SPDX-License-Identifier: Apache-2.0
# -Wall -Wextra -Wpedantic on every target of the project; errors with SECLABEL_WERROR.
function(seclabel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(SECLABEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC 12 at -O3 reports -Wrestrict on plain std::string assignments and
  # chains of operator+ (GCC bugs 105329 and 105651) in the standard headers'
  # inlined code of tests and benchmarks. There it is turned off, for that
  # compiler only; the products' own code keeps it.
  get_target_property(dir ${target} SOURCE_DIR)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND dir MATCHES "/(tests|bench)(/|$)")
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
endfunction()
