/*
 * Converts between nanosecond Durations and Go's duration text. FormatDuration writes right to
 * left into a 32-byte buffer, choosing either one sub-second unit or an hours, minutes and seconds
 * form; FormatFrac writes the fraction without trailing zeros and FormatInt writes the whole part.
 * ParseDuration reads an optional sign, then one or more number-and-unit pairs, adding them into
 * an unsigned total capped at 2^63 so that the int64 minimum stays reachable for negative text.
 * Every error quotes the input through TimeQuote.
 */
#include "base/duration.h"

#include <cstdint>
#include <limits>
#include <map>

namespace base {
namespace {

// Writes v/10^prec with trailing fraction zeros dropped, into buf ending at w.
int FormatFrac(char* buf, int w, uint64_t v, int prec, uint64_t* out) {
  // `print` stays false until the first nonzero digit from the right, so trailing zeros vanish;
  // for v=1500 and prec=3 the zeros are skipped, 5 and '.' are written, and *out becomes 1.
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  *out = v;
  return w;
}

// Writes at least one digit, so a whole part of zero shows as "0".
int FormatInt(char* buf, int w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
  } else {
    while (v > 0) {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  }
  return w;
}

// Quotes as Go's time package does in its errors: bytes outside printable
// ASCII as \xNN.
std::string TimeQuote(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string FormatDuration(Duration d) {
  char buf[32];
  int w = sizeof buf;
  int64_t n = d.count();
  // Negating in unsigned arithmetic also handles the int64 minimum, whose magnitude does not fit
  // int64.
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  bool neg = n < 0;
  // Below one second: a single unit of ns, µs or ms, with a fraction when needed.
  if (u < 1000000000ULL) {
    int prec = 0;
    buf[--w] = 's';
    // Reserves one slot before the 's' for the unit's first byte.
    w--;
    // Zero prints "0s" rather than "0ns".
    if (u == 0) return "0s";
    if (u < 1000ULL) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      // "µ" is two bytes
      w--;
      buf[w] = '\xc2';
      buf[w + 1] = '\xb5';
    } else {
      // For example 1500000 ns: prec 6 leaves the fraction ".5" and whole part 1, giving "1.5ms".
      prec = 6;
      buf[w] = 'm';
    }
    w = FormatFrac(buf, w, u, prec, &u);
    w = FormatInt(buf, w, u);
  } else {
    // For example 3605 s: no fraction, 3605 % 60 = 5 gives "5s", 60 minutes gives "0m" and 1 hour
    // gives "1h", so "1h0m5s".
    buf[--w] = 's';
    w = FormatFrac(buf, w, u, 9, &u);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        // Hours are the largest unit, so the rest of u is written whole, e.g. 2562047 for
        // Duration::max().
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

Result<Duration> ParseDuration(std::string_view text) {
  // The transparent comparator lets a string_view be looked up without building a string.
  static const std::map<std::string, uint64_t, std::less<>> units = {
      {"ns", 1ULL},           {"us", 1000ULL},      {"\xC2\xB5s", 1000ULL},  // U+00B5 micro sign
      {"\xCE\xBCs", 1000ULL},                                                // U+03BC Greek mu
      {"ms", 1000000ULL},     {"s", 1000000000ULL}, {"m", 60ULL * 1000000000ULL}, {"h", 3600ULL * 1000000000ULL},
  };
  // Built once, used by every invalid-duration return below.
  const std::string invalid = "time: invalid duration " + TimeQuote(text);
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", with or without a sign, is the only number accepted without a unit.
  if (s == "0") {
    return Duration(0);
  }
  if (s.empty()) {
    return Error::New(invalid);
  }
  // 2^63 is the magnitude of the int64 minimum; positive totals are held to 2^63-1 at the end.
  constexpr uint64_t kLimit = 1ULL << 63;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) {
      return Error::New(invalid);
    }
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Checking before the multiply keeps v*10 from overflowing uint64.
      if (v > kLimit / 10) {
        return Error::New(invalid);
      }
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) {
        return Error::New(invalid);
      }
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        // Digits past the precision limit are consumed but ignored, and scale stops growing with
        // f, so f/scale stays correct.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // A lone "." or a unit with no digits before it is invalid.
    if (!pre && !post) {
      return Error::New(invalid);
    }
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) {
      return Error::New("time: missing unit in duration " + TimeQuote(text));
    }
    std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    auto it = units.find(unit_text);
    if (it == units.end()) {
      return Error::New("time: unknown unit " + TimeQuote(unit_text) + " in duration " + TimeQuote(text));
    }
    uint64_t unit = it->second;
    if (v > kLimit / unit) {
      return Error::New(invalid);
    }
    v *= unit;
    if (f > 0) {
      // The fraction adds f times unit/scale: for "1.5h", v is 3600e9, f=5 and scale=10 add
      // 1800e9, a total of 90 minutes.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) {
        return Error::New(invalid);
      }
    }
    total += v;
    if (total > kLimit) {
      return Error::New(invalid);
    }
  }
  if (neg) {
    // 2^63 cannot be negated as int64, so it maps straight to INT64_MIN.
    return Duration(total == kLimit ? INT64_MIN : -static_cast<int64_t>(total));
  }
  // A positive total of 2^63 does not fit int64.
  if (total > kLimit - 1) {
    return Error::New(invalid);
  }
  return Duration(static_cast<int64_t>(total));
}

}  // namespace base
