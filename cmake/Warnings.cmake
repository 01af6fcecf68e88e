# SPDX-License-Identifier: Apache-2.0
# seclabel_warnings(target): the project's warning set, errors when SECLABEL_WERROR.
function(seclabel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(SECLABEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
