# SPDX-License-Identifier: Apache-2.0
# The products' folder OUT holds the products only (PRODUCTS, with the
# library's versioned names and links) and the data files the library and
# the engine keep beside themselves; test, benchmark, fuzzing and
# demonstration programs live elsewhere.
cmake_minimum_required(VERSION 3.25)
file(GLOB entries RELATIVE ${OUT} ${OUT}/*)
foreach(name IN LISTS entries)
  if(IS_DIRECTORY ${OUT}/${name} OR name IN_LIST PRODUCTS)
    continue()
  endif()
  if(name MATCHES "^libseclabelcore\\.so(\\.[0-9]+)*$" OR name MATCHES "\\.(ini|keystore|token)$")
    continue()
  endif()
  list(APPEND strays ${name})
endforeach()
if(strays)
  message(FATAL_ERROR "${OUT} holds what is not a product: ${strays}")
endif()
