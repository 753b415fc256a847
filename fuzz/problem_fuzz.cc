// The error answers of the platform: any status and body becomes an API
// error without a crash, its text starts as callers expect, and the body
// shortened for a diagnostic is valid UTF-8 of bounded length whatever
// bytes came in.
//
// Input: two bytes of status (taken into 400..599), then the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/leak_check.h"
#include "internal/klapi/http.h"
#include "internal/klclient/problem.h"

namespace {

// Counts code points; -1 when the text is not valid UTF-8.
long CodePoints(std::string_view s) {
  long n = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return -1;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    }
    i += len;
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int status = 400 + (data[0] << 8 | data[1]) % 200;
  std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  klapi::HttpHeaders headers;
  headers.Add("Content-Type", "application/problem+json");
  headers.Add("X-Request-Id", "req-1");
  auto err = klclient::parseAPIError(status, body, headers, base::WallTime{});
  if (!err || err->Status != status) fuzzcheck::Fail("the API error lost its status");
  std::string text = err->Error();
  if (text.find("kalvora API: ") == std::string::npos) fuzzcheck::Fail("an API error text without its prefix");
  if (CodePoints(text) < 0) fuzzcheck::Fail("an API error text that is not valid UTF-8");

  constexpr int kMax = 40;
  std::string squashed = klclient::squashForDiagnostic(body, kMax);
  long n = CodePoints(squashed);
  if (n < 0) fuzzcheck::Fail("a shortened body that is not valid UTF-8");
  if (n > kMax + 3) fuzzcheck::Fail("a shortened body longer than its bound");
  return 0;
}
