# SPDX-License-Identifier: Apache-2.0
# Import libraries for Microsoft linkers (link.exe, lld-link), made from a
# DLL's .def file by llvm-dlltool and put beside the DLL. mingw's own
# .dll.a does not serve them: lld-link's default SafeSEH check refuses it.
find_program(SECLABEL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
if(NOT SECLABEL_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool not found: scripts/install-deps.sh --win32 installs it")
endif()

# The machine of the import libraries: the target's.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(SECLABEL_DLLTOOL_MACHINE i386:x86-64)
else()
  set(SECLABEL_DLLTOOL_MACHINE i386)
endif()

# seclabel_import_library(target def): <target's output name>.lib beside the DLL.
function(seclabel_import_library target def)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${SECLABEL_LLVM_DLLTOOL} -m ${SECLABEL_DLLTOOL_MACHINE} -d ${def}
            -l $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.lib
    COMMENT "import library $<TARGET_FILE_BASE_NAME:${target}>.lib"
    VERBATIM)
endfunction()
