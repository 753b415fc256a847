/*
 * Loads libcurl at run time with dlopen, looks up every function the sender needs into a CurlApi
 * table and runs libcurl's global initialisation. Load does this work once. LoadCurl keeps its
 * result in a function-local static and hands out the table, or null plus the reason when loading,
 * a lookup or initialisation failed.
 */
#include "internal/klapi/curl_api.h"

#include <dlfcn.h>

#include <mutex>

namespace klapi {
namespace {

// The runtime library's name: the soname the development package links to.
constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
  // Starts zeroed; ok is set only after every lookup and global_init have succeeded, and why holds
  // the first failure's reason.
  CurlApi api{};
  bool ok = false;
  std::string why;
};

template <typename Fn>
bool Resolve(void* lib, const char* name, Fn* out, std::string* why) {
  void* sym = ::dlsym(lib, name);
  if (sym == nullptr) {
    *why = std::string("libcurl has no function ") + name;
    return false;
  }
  *out = reinterpret_cast<Fn>(sym);
  return true;
}

Loaded Load() {
  Loaded l;
  // Never closed: the handles the sender pools live until the process ends.
  void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* err = ::dlerror();
    l.why = std::string("cannot load ") + kLibrary + (err != nullptr ? std::string(": ") + err : std::string());
    return l;
  }
  CurlApi& a = l.api;
  // The && chain stops at the first missing name, so why names only that one and the later fields
  // stay null.
  bool ok = Resolve(lib, "curl_global_init", &a.global_init, &l.why) &&
            Resolve(lib, "curl_easy_init", &a.easy_init, &l.why) &&
            Resolve(lib, "curl_easy_setopt", &a.easy_setopt, &l.why) &&
            Resolve(lib, "curl_easy_getinfo", &a.easy_getinfo, &l.why) &&
            Resolve(lib, "curl_easy_cleanup", &a.easy_cleanup, &l.why) &&
            Resolve(lib, "curl_easy_strerror", &a.easy_strerror, &l.why) &&
            Resolve(lib, "curl_multi_init", &a.multi_init, &l.why) &&
            Resolve(lib, "curl_multi_add_handle", &a.multi_add_handle, &l.why) &&
            Resolve(lib, "curl_multi_remove_handle", &a.multi_remove_handle, &l.why) &&
            Resolve(lib, "curl_multi_perform", &a.multi_perform, &l.why) &&
            Resolve(lib, "curl_multi_poll", &a.multi_poll, &l.why) &&
            Resolve(lib, "curl_multi_wakeup", &a.multi_wakeup, &l.why) &&
            Resolve(lib, "curl_multi_info_read", &a.multi_info_read, &l.why) &&
            Resolve(lib, "curl_multi_cleanup", &a.multi_cleanup, &l.why) &&
            Resolve(lib, "curl_multi_strerror", &a.multi_strerror, &l.why) &&
            Resolve(lib, "curl_slist_append", &a.slist_append, &l.why) &&
            Resolve(lib, "curl_slist_free_all", &a.slist_free_all, &l.why) &&
            Resolve(lib, "curl_url", &a.url, &l.why) && Resolve(lib, "curl_url_set", &a.url_set, &l.why) &&
            Resolve(lib, "curl_url_get", &a.url_get, &l.why) &&
            Resolve(lib, "curl_url_cleanup", &a.url_cleanup, &l.why) && Resolve(lib, "curl_free", &a.free, &l.why);
  if (!ok) return l;
  // Not safe to race with other threads using libcurl: it runs here, once,
  // before any handle exists.
  if (CURLcode code = a.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    l.why = "libcurl's initialisation failed (code " + std::to_string(static_cast<int>(code)) + ")";
    return l;
  }
  l.ok = true;
  return l;
}

}  // namespace

const CurlApi* LoadCurl(std::string* why) {
  // Initialised once even when the first calls are concurrent, so Load and global_init run at most
  // once; a failure is kept as well and never retried.
  static const Loaded loaded = Load();
  if (!loaded.ok) {
    // why may be null when the caller needs no reason.
    if (why != nullptr) *why = loaded.why;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace klapi
