# Fuzz targets of the security-label subsystem (clang, libFuzzer). Included from
# fuzz/CMakeLists.txt when SECLABEL_FUZZ is on; the starting corpus is fuzz/corpus/label/ and the
# example label tests/fixtures/example_label.der (scripts/run-fuzzers.sh copies both).

foreach(fuzzer label_parse_fuzzer label_fingerprint_fuzzer)
  add_executable(${fuzzer} ${CMAKE_CURRENT_LIST_DIR}/${fuzzer}.cpp)
  target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer,address,undefined
                         -fno-omit-frame-pointer)
  target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${fuzzer} PRIVATE seclabel_label)
  seclabel_warnings(${fuzzer})
endforeach()
set(SECLABEL_LABEL_FUZZ_CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/label)
