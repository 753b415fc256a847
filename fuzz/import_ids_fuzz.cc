// The import-ID grammar on any text: the strict integer agrees with the
// standard library's reading, and a scanned "<server ID>,<slot>" yields a
// slot of valid UTF-8 without white space whose ID is the digits before the
// comma.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/leak_check.h"
#include "internal/provider/import_ids.h"

namespace {

// Accepts one optional leading '+'. "+12" gives 12 and "-5" gives -5. "++1", "+-1" and "12a" give
// nothing. A value outside int64 makes from_chars fail, which also gives nothing.
std::optional<int64_t> Reference(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits[0] == '+') return std::nullopt;
  if (digits[0] == '-' && text[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// The lead byte sets the length: 0xxxxxxx is 1 byte, 110xxxxx 2, 1110xxxx 3, 11110xxx 4. Any other
// lead byte, a following byte not of the form 10xxxxxx, or a sequence cut off by the end fails.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (provider::ParseInt64Strict(text) != Reference(text)) {
    fuzzcheck::Fail("ParseInt64Strict disagrees with the decimal reading");
  }

  if (auto id = provider::ScanServerScopedID(text)) {
    if (!ValidUtf8(id->slot)) fuzzcheck::Fail("a slot that is not valid UTF-8");
    if (id->slot.find_first_of(" \t\n\r\v\f") != std::string::npos) fuzzcheck::Fail("a slot with white space");
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) fuzzcheck::Fail("a scan without a comma");
    std::string_view before = text.substr(0, comma);
    // Finds where the number starts: just after the last non-digit, or at that character if it is
    // a sign. "ab-12" gives "-12", "ab12" gives "12", and all digits start at 0.
    size_t digits = before.find_last_not_of("0123456789");
    size_t sign = digits == std::string_view::npos ? 0 : digits;
    if (digits != std::string_view::npos && before[digits] != '+' && before[digits] != '-') sign = digits + 1;
    if (provider::ParseInt64Strict(before.substr(sign)) != id->server_id) {
      fuzzcheck::Fail("the server ID is not the number before the comma");
    }
  }
  return 0;
}
