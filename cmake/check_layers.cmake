# SPDX-License-Identifier: Apache-2.0
# The layers of the project, checked: every #include of a project file (quoted
# or in angle brackets) is resolved as the compiler resolves it and must point
# into a folder that the including file's folder may use.
#
#   cmake -DROOT=<tree> -P cmake/check_layers.cmake
#       fails, naming file, line and rule, for every include that breaks a rule
#   cmake -DROOT=<tree> -DEXPECT_MARKED=ON -P cmake/check_layers.cmake
#       the check of the check: the includes it reports must be exactly the
#       lines of the tree that say "// breaks:" (tests/layers/ holds the tree)
#
# The rules. One row per folder: the folder, the folders it may include
# besides itself ("*": any), and why (no semicolons: they split a row). A
# folder's subfolders belong to it (core/platform/posix is core/platform);
# core/ has one row per layer, and a core folder without a row is reported.
cmake_minimum_required(VERSION 3.25)

set(LAYER_RULES
  "core/api|core/files core/label core/config core/engine core/platform include common|the object hands each operation to the subsystem that owns it"
  "core/files|core/label core/engine core/platform include common|protected files carry labels, are coded by the engine and reach the system through the seam"
  "core/config|core/engine core/platform include common|the stored credentials open the device through the engine, with the path and the calls back the object hands them"
  "core/label|include common|pure logic on byte buffers: no engine, no system, no file"
  "core/engine|core/platform labelengine/abi labelengine/include include common|the loader resolves the engine by name, and the engine's SM3 context and its declared functions fix the types it calls"
  "core/platform|include common|the seam is the bottom layer"
  "include||the public header stands alone for every caller"
  "common||small self-contained libraries, usable by every other folder"
  "labelengine|labelengine/include labelengine/abi include common|the engine is its own library and never sees the core, and lists its statuses in the public headers"
  "labelengine/include|labelengine/abi include|the engine's public header shares only the SM3 context and the public list of its statuses"
  "labelengine/abi||the one declaration the engine and its callers share"
  "tools|include common|the tool sees the core only through the public headers, which also list the engine's statuses"
  "examples|include common|the demonstration is a caller like any other"
  "bench|*|benchmarks measure the internals they name"
  "fuzz|*|fuzzers drive the internals they exercise"
  "tests|*|tests reach any internal")

# The folders scanned, and the extensions of the files in them.
set(LAYER_TOP_FOLDERS core include common labelengine tools examples bench fuzz tests)
set(LAYER_SOURCE_GLOBS *.h *.hh *.hpp *.inc *.c *.cc *.cpp)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "check_layers.cmake: -DROOT=<source tree> is required")
endif()
get_filename_component(ROOT "${ROOT}" REALPATH)

foreach(row IN LISTS LAYER_RULES)
  string(REPLACE "|" ";" fields "${row}")
  list(LENGTH fields field_count)
  if(NOT field_count EQUAL 3)
    message(FATAL_ERROR "check_layers: a row of the table is not folder|allowed|reason: ${row}")
  endif()
  list(GET fields 0 folder)
  list(GET fields 1 allowed)
  separate_arguments(allowed UNIX_COMMAND "${allowed}")
  list(APPEND LAYER_FOLDERS ${folder})
  set("LAYER_ALLOWED_${folder}" ${allowed})
endforeach()

# The folder (row of the table) of a path relative to ROOT, or "" when the
# path is outside every scanned folder.
function(layer_of relative out)
  string(REGEX MATCH "^([^/]+)/(([^/]+)/)?" prefix "${relative}")
  set(top "${CMAKE_MATCH_1}")
  set(second "${CMAKE_MATCH_3}")
  set(layer "")
  if(top STREQUAL "core" OR top STREQUAL "labelengine")
    if(NOT second STREQUAL "" AND "${top}/${second}" IN_LIST LAYER_FOLDERS)
      set(layer "${top}/${second}")
    elseif(top STREQUAL "labelengine")
      set(layer "labelengine")
    elseif(NOT second STREQUAL "")
      set(layer "core/${second}")  # a core folder without a row
    else()
      set(layer "core")
    endif()
  elseif(top IN_LIST LAYER_TOP_FOLDERS)
    set(layer "${top}")
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# The folders an include is looked up in after the including file's own
# folder (quoted includes only), in the order the build's include paths give.
set(search_roots "${ROOT}/core" "${ROOT}/include" "${ROOT}" "${ROOT}/common"
    "${ROOT}/labelengine/include" "${ROOT}/labelengine/abi" "${ROOT}/labelengine" "${ROOT}/examples")
file(GLOB tool_folders LIST_DIRECTORIES true "${ROOT}/tools/*")
file(GLOB test_folders LIST_DIRECTORIES true "${ROOT}/tests/*")
foreach(folder IN LISTS tool_folders test_folders)
  if(IS_DIRECTORY "${folder}")
    list(APPEND search_roots "${folder}")
  endif()
endforeach()

set(sources "")
foreach(top IN LISTS LAYER_TOP_FOLDERS)
  set(globs "")
  foreach(glob IN LISTS LAYER_SOURCE_GLOBS)
    list(APPEND globs "${ROOT}/${top}/${glob}")
  endforeach()
  file(GLOB_RECURSE found ${globs})
  list(APPEND sources ${found})
endforeach()
list(FILTER sources EXCLUDE REGEX "/fuzz/corpus/")
list(SORT sources)

set(violations "")   # "file:line" of each include that breaks a rule
set(messages "")
set(include_count 0)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${ROOT}" "${source}")
  layer_of("${relative}" layer)
  get_filename_component(own_folder "${source}" DIRECTORY)

  file(READ "${source}" text)
  # One list element per line: the list separator and brackets are escaped
  # first so that no line splits or joins.
  string(REPLACE "\\" "/" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  if(NOT layer IN_LIST LAYER_FOLDERS)
    list(APPEND violations "${relative}:1")
    list(APPEND messages "${relative}:1: the folder ${layer} has no row in the layer table")
    continue()
  endif()
  set(allowed ${LAYER_ALLOWED_${layer}})

  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
      continue()
    endif()
    set(form "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    math(EXPR include_count "${include_count} + 1")

    # As the compiler looks: the own folder for a quoted name, then the roots.
    set(candidates ${search_roots})
    if(form STREQUAL "\"")
      list(PREPEND candidates "${own_folder}")
    endif()
    set(target "")
    foreach(folder IN LISTS candidates)
      if(EXISTS "${folder}/${name}" AND NOT IS_DIRECTORY "${folder}/${name}")
        get_filename_component(target "${folder}/${name}" REALPATH)
        break()
      endif()
    endforeach()
    if(target STREQUAL "")
      continue()  # the standard library, the system or a third-party package
    endif()

    file(RELATIVE_PATH target_relative "${ROOT}" "${target}")
    layer_of("${target_relative}" target_layer)
    if(target_layer STREQUAL "" OR target_layer STREQUAL layer OR "*" IN_LIST allowed
       OR target_layer IN_LIST allowed)
      continue()
    endif()
    string(REPLACE ";" " " allowed_text "${allowed}")
    if(allowed_text STREQUAL "")
      set(allowed_text "its own folder")
    endif()
    list(APPEND violations "${relative}:${number}")
    list(APPEND messages
         "${relative}:${number}: ${layer} may not include ${target_relative} (${target_layer}), only ${allowed_text}")
  endforeach()
endforeach()

list(LENGTH sources source_count)
if(source_count EQUAL 0 OR include_count EQUAL 0)
  message(FATAL_ERROR "check_layers: no sources or no includes under ${ROOT}: nothing was checked")
endif()

if(NOT EXPECT_MARKED)
  if(messages)
    foreach(text IN LISTS messages)
      message("${text}")
    endforeach()
    list(LENGTH messages count)
    message(FATAL_ERROR "${count} includes break the layers (rules: cmake/check_layers.cmake)")
  endif()
  message(STATUS "check_layers: ${include_count} includes in ${source_count} files keep the layers")
  return()
endif()

# The check of the check: what it reports must be exactly the marked lines.
set(marked "")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH relative "${ROOT}" "${source}")
  file(STRINGS "${source}" marker_lines REGEX "// breaks:")
  if(NOT marker_lines)
    continue()
  endif()
  file(READ "${source}" text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "// breaks:")
      list(APPEND marked "${relative}:${number}")
    endif()
  endforeach()
endforeach()

if(NOT marked)
  message(FATAL_ERROR "check_layers: the tree ${ROOT} marks no include that breaks a rule")
endif()
set(missed ${marked})
list(REMOVE_ITEM missed ${violations})
set(unexpected ${violations})
list(REMOVE_ITEM unexpected ${marked})
if(missed OR unexpected)
  string(REPLACE ";" "\n  " missed_text "${missed}")
  string(REPLACE ";" "\n  " reported_text "${messages}")
  string(REPLACE ";" "\n  " unexpected_text "${unexpected}")
  message(FATAL_ERROR "check_layers does not report what the tree marks.\n"
          "marked but not reported:\n  ${missed_text}\n"
          "reported but not marked:\n  ${unexpected_text}\n"
          "everything reported:\n  ${reported_text}")
endif()
list(LENGTH marked marked_count)
message(STATUS "check_layers: the ${marked_count} marked includes are reported, and nothing else")
