# SPDX-License-Identifier: Apache-2.0
# Windows products ship stripped: each keeps its debug information in a file
# of its own beside it (<file>.debug), which its .gnu_debuglink section
# names, so that gdb and the like find it there.
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "no objcopy for the target: the toolchain file names it")
endif()

# seclabel_separate_debug(target)
function(seclabel_separate_debug target)
  set(file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=${file}.debug ${file}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "debug information of $<TARGET_FILE_NAME:${target}> into its .debug file"
    VERBATIM)
endfunction()
