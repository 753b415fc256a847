// libcurl, loaded when the first HTTP sender is made rather than when the
// plugin starts. OpenTofu starts the plugin for every command, and most starts
// (schemas, validation, the first of a plan's several) never reach the
// platform; resolving libcurl and its thirty-odd shared dependencies was the
// largest part of the time to the handshake line.
#pragma once

#include <curl/curl.h>

#include <string>

namespace klapi {

// The libcurl functions the sender uses, resolved from the loaded library.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// Loads libcurl and runs its global initialisation, once per process (safe
// for concurrent use). Returns the same table on every call, or null with the
// reason in *why when the library or one of its functions is missing.
const CurlApi* LoadCurl(std::string* why);

}  // namespace klapi
