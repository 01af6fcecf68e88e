# SPDX-License-Identifier: Apache-2.0
# The tool's man page and shell completion, made from its help texts by the
# built tool itself (scripts/tool-docs.sh), so that they cannot drift apart.
set(tool_docs ${PROJECT_BINARY_DIR}/tool-docs)
add_custom_command(
  OUTPUT ${tool_docs}/seclabel.1.gz ${tool_docs}/seclabel.bash-completion ${tool_docs}/_seclabel
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/tool-docs.sh $<TARGET_FILE:seclabel> ${PROJECT_VERSION}
          ${tool_docs}
  DEPENDS seclabel ${PROJECT_SOURCE_DIR}/scripts/tool-docs.sh
  COMMENT "Making the man page and completions of seclabel from its help texts")
add_custom_target(seclabel_tool_docs ALL DEPENDS ${tool_docs}/seclabel.1.gz)
install(FILES ${tool_docs}/seclabel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
install(FILES ${tool_docs}/seclabel.bash-completion RENAME seclabel
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
install(FILES ${tool_docs}/_seclabel DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        COMPONENT tool)
