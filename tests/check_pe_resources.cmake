# SPDX-License-Identifier: Apache-2.0
# Checks the resources of the PE file FILE, read back with WINDRES: exactly
# one version resource, the project's, with VERSION (major.minor.patch) as
# its file and product version and DESCRIPTION as its description; with
# MANIFEST_TEXT, a manifest that holds that text.
execute_process(COMMAND ${WINDRES} -i ${FILE} -O rc OUTPUT_VARIABLE rc_text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${WINDRES} -i ${FILE} failed: ${rc}")
endif()
string(REGEX MATCHALL "VERSIONINFO" versions "${rc_text}")
list(LENGTH versions count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${FILE}: ${count} version resources, expected 1")
endif()
string(REPLACE "." ", " numbers "${VERSION}")
foreach(wanted IN ITEMS "FILEVERSION ${numbers}, 0" "PRODUCTVERSION ${numbers}, 0"
                        "VALUE \"FileVersion\", \"${VERSION}\""
                        "VALUE \"ProductVersion\", \"${VERSION}\""
                        "VALUE \"FileDescription\", \"${DESCRIPTION}\"")
  string(FIND "${rc_text}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${FILE}: no ${wanted} in its resources:\n${rc_text}")
  endif()
endforeach()
if(DEFINED MANIFEST_TEXT)
  string(FIND "${rc_text}" "${MANIFEST_TEXT}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${FILE}: its manifest lacks ${MANIFEST_TEXT}")
  endif()
endif()
message(STATUS "${FILE}: version ${VERSION}, \"${DESCRIPTION}\"")
