# The raw API client: request building, the generated operations and the
# libcurl sender. See tools/gen_operations.py for the generated files.
find_package(CURL REQUIRED)

add_library(klapi STATIC client.cc curl_doer.cc)
target_link_libraries(klapi PUBLIC klapi_http CURL::libcurl)
if(TARGET klapi_records)
  target_link_libraries(klapi PUBLIC klapi_records)
endif()

if(KV_BUILD_TESTS)
  if(NOT TARGET PkgConfig::KV_HTTPLIB)
    pkg_check_modules(KV_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  endif()
  kv_test(klapi_curl_doer_test curl_doer_test.cc LIBS klapi PkgConfig::KV_HTTPLIB)
endif()
