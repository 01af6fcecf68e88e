# SPDX-License-Identifier: Apache-2.0
# Benchmark of the security-label subsystem; included from bench/CMakeLists.txt.
add_executable(label_bench ${CMAKE_CURRENT_LIST_DIR}/label_bench.cpp)
target_link_libraries(label_bench PRIVATE seclabel_label seclabel_der benchmark::benchmark)
seclabel_warnings(label_bench)
