# SPDX-License-Identifier: Apache-2.0
# Fuzz targets of the security-label subsystem; included from fuzz/CMakeLists.txt.
# Their seeds are fuzz/corpus/label/ and the example label
# tests/fixtures/example_label.der (scripts/run-fuzzers.sh copies both).
foreach(name label_parse label_fingerprint)
  seclabel_fuzzer(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzzer.cpp)
  target_link_libraries(${name}_fuzzer PRIVATE seclabel_label)
endforeach()
