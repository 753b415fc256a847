# The API records: generated from api/records.tsv by tools/gen_records.py
# (output committed), plus the hand-written coding helpers they call.
add_library(klapi_records STATIC
  ${CMAKE_CURRENT_LIST_DIR}/types.cc
  ${CMAKE_CURRENT_LIST_DIR}/param_text.cc
  ${CMAKE_CURRENT_LIST_DIR}/enums.cc
  ${CMAKE_CURRENT_LIST_DIR}/bodies.cc
  ${CMAKE_CURRENT_LIST_DIR}/records_1.cc
  ${CMAKE_CURRENT_LIST_DIR}/records_2.cc
  ${CMAKE_CURRENT_LIST_DIR}/records_3.cc)
target_link_libraries(klapi_records PUBLIC kjson kbase)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/records_test.cc)
  kv_test(klapi_records_test
    ${CMAKE_CURRENT_LIST_DIR}/records_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/records_body_test.cc
    LIBS klapi_records)
endif()

# Speed of decoding and encoding (not part of the test run).
find_package(benchmark QUIET)
if(benchmark_FOUND AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/records_bench.cc)
  add_executable(klapi_records_bench ${CMAKE_CURRENT_LIST_DIR}/records_bench.cc)
  target_link_libraries(klapi_records_bench PRIVATE klapi_records benchmark::benchmark)
endif()
