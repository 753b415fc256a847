# The raw API client: the hand-written runtime (client), the builders and
# methods generated from api/operations.tsv by tools/gen_operations.py, and
# the libcurl sender (libcurl is loaded when the first sender is made, so
# only its headers are needed here).
find_package(CURL REQUIRED)

add_library(klapi STATIC
  ${CMAKE_CURRENT_LIST_DIR}/client.cc
  ${CMAKE_CURRENT_LIST_DIR}/operations.cc
  ${CMAKE_CURRENT_LIST_DIR}/operations_client.cc
  ${CMAKE_CURRENT_LIST_DIR}/curl_api.cc
  ${CMAKE_CURRENT_LIST_DIR}/curl_doer.cc)
target_include_directories(klapi SYSTEM PRIVATE ${CURL_INCLUDE_DIRS})
target_link_libraries(klapi PUBLIC klapi_http klapi_records ${CMAKE_DL_LIBS})

if(KV_BUILD_TESTS)
  if(NOT TARGET PkgConfig::KV_HTTPLIB)
    pkg_check_modules(KV_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  endif()
  kv_test(klapi_operations_test ${CMAKE_CURRENT_LIST_DIR}/operations_test.cc LIBS klapi)
  find_package(OpenSSL REQUIRED)
  kv_test(klapi_curl_doer_test ${CMAKE_CURRENT_LIST_DIR}/curl_doer_test.cc
    LIBS klapi PkgConfig::KV_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
endif()
