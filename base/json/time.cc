/*
 * Converts between RFC 3339 text, calendar dates and DateTime values held as Unix seconds,
 * nanoseconds and an offset. Parsing moves one shared cursor through Digits and Expect, checks
 * each field's range, then passes the civil fields to DateTime::FromCivil, which counts days with
 * DaysFromCivil and subtracts the offset. Formatting goes the other way: the offset is added back
 * to get local seconds, FloorDiv splits them into days and time of day, CivilFromDays recovers the
 * calendar date and AppendText prints it. FormatDateTime rejects out-of-range values, while
 * DateTimeText clamps them so it always produces text.
 */
#include "base/json/time.h"

#include <cstdio>
#include <cstdlib>

#include "base/json/node.h"

namespace json {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// algorithm), in plain 64-bit arithmetic.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March so the leap day falls last, and January and February belong to
  // the previous year. Trace (1970, 1, 1): y becomes 1969, era 4, yoe 369, doy 306, doe 135080,
  // and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// This is the inverse of DaysFromCivil. It shifts day 0 to the March-based epoch, splits the count
// into 400-year eras of 146097 days, then finds the year of era, the day of year and a March-based
// month.
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The three corrections remove the leap days built up within the era, so dividing by 365 gives a
  // year of era from 0 to 399.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// C++ division truncates toward zero, so a nonzero remainder with mixed signs steps one lower.
// FloorDiv(-1, 86400) gives -1, which puts one second before the epoch on the previous day at
// 23:59:59.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at text[*pos]; false when they are not all digits.
bool Digits(std::string_view text, size_t* pos, size_t n, int* out) {
  // The position only advances after all n characters are read, so on any failure pos is left
  // where it was.
  if (*pos + n > text.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += n;
  *out = v;
  return true;
}

bool Expect(std::string_view text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

bool ParseDatePart(std::string_view text, size_t* pos, Date* d) {
  int y, m, day;
  if (!Digits(text, pos, 4, &y) || !Expect(text, pos, '-') || !Digits(text, pos, 2, &m) || !Expect(text, pos, '-') ||
      !Digits(text, pos, 2, &day)) {
    return false;
  }
  // The day is checked against the real month length, so day 29 of month 2 passes only in a year
  // IsLeap accepts.
  if (m < 1 || m > 12 || day < 1 || day > DaysInMonth(y, m)) return false;
  *d = Date{y, m, day};
  return true;
}

// Every parse and format failure here is a kBadValue error at position 0, with text naming what
// was expected.
base::Error Bad(std::string_view what) { return MakeError(ErrorKind::kBadValue, 0, std::string(what)); }

void AppendPadded(std::string* out, int64_t v, int width) {
  char buf[32];
  // The sign is written on its own so the zero padding counts digits only: year -5 at width 4
  // becomes -0005.
  if (v < 0) {
    out->push_back('-');
    v = -v;
  }
  int n = std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  out->append(buf, static_cast<size_t>(n));
}

void AppendText(std::string* out, const DateTime& t) {
  int64_t local = t.seconds + t.offset;
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  int m, d;
  CivilFromDays(days, &y, &m, &d);
  AppendPadded(out, y, 4);
  out->push_back('-');
  AppendPadded(out, m, 2);
  out->push_back('-');
  AppendPadded(out, d, 2);
  out->push_back('T');
  AppendPadded(out, secs / 3600, 2);
  out->push_back(':');
  AppendPadded(out, secs / 60 % 60, 2);
  out->push_back(':');
  AppendPadded(out, secs % 60, 2);
  // The fraction is printed as nine digits and then trimmed of trailing zeros. 500000000
  // nanoseconds becomes .5 and 120 becomes .00000012.
  if (t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09d", static_cast<int>(t.nanos));
    std::string_view f(frac, 9);
    while (!f.empty() && f.back() == '0') f.remove_suffix(1);
    out->push_back('.');
    out->append(f);
  }
  // A zero offset is always written as Z, never as +00:00. Otherwise the absolute offset is
  // printed as hours and minutes, and leftover seconds are dropped.
  if (t.offset == 0) {
    out->push_back('Z');
  } else {
    int32_t off = t.offset;
    out->push_back(off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    AppendPadded(out, off / 3600, 2);
    out->push_back(':');
    AppendPadded(out, off / 60 % 60, 2);
  }
}

}  // namespace

DateTime DateTime::FromCivil(int64_t year, int month, int day, int hour, int minute, int second, int32_t nanos,
                             int32_t offset) {
  int64_t days = DaysFromCivil(year, month, day);
  // Subtracting the offset turns wall-clock seconds into UTC. For example, 05:30 on day 0 at
  // offset 19800 gives seconds 0.
  int64_t local = days * 86400 + hour * 3600 + minute * 60 + second;
  return DateTime{local - offset, nanos, offset};
}

base::Error ParseDateTime(std::string_view text, DateTime* out) {
  size_t pos = 0;
  Date d;
  int hh, mm, ss;
  if (!ParseDatePart(text, &pos, &d)) return Bad("for RFC 3339 date-time");
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return Bad("for RFC 3339 date-time");
  ++pos;
  if (!Digits(text, &pos, 2, &hh) || !Expect(text, &pos, ':') || !Digits(text, &pos, 2, &mm) ||
      !Expect(text, &pos, ':') || !Digits(text, &pos, 2, &ss) || hh > 23 || mm > 59 || ss > 59) {
    return Bad("for RFC 3339 date-time");
  }
  int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    // Each digit is weighted by a scale that starts at 10^8. After nine digits the scale reaches
    // 0, so later digits are consumed but add nothing. For example, .25 gives 2*10^8 + 5*10^7 =
    // 250000000.
    int32_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return Bad("for RFC 3339 date-time");
  }
  int32_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    bool neg = text[pos] == '-';
    ++pos;
    int oh, om;
    // Offsets are accepted up to 23:59 and become signed seconds, so -05:30 becomes -19800.
    if (!Digits(text, &pos, 2, &oh) || !Expect(text, &pos, ':') || !Digits(text, &pos, 2, &om) || oh > 23 || om > 59) {
      return Bad("for RFC 3339 date-time");
    }
    offset = (oh * 3600 + om * 60) * (neg ? -1 : 1);
  } else {
    return Bad("for RFC 3339 date-time");
  }
  // Text left after the offset rejects the whole input, and out is written only once every part
  // has parsed.
  if (pos != text.size()) return Bad("for RFC 3339 date-time");
  *out = DateTime::FromCivil(d.year, d.month, d.day, hh, mm, ss, nanos, offset);
  return {};
}

// Beyond this many seconds from 1970 no calendar arithmetic is attempted
// (about 35 million years; keeps every sum far from int64 overflow).
constexpr int64_t kMaxAbsSeconds = int64_t{1} << 50;

base::Error FormatDateTime(const DateTime& t, std::string* out) {
  if (t.offset <= -86400 || t.offset >= 86400) return Bad("date-time offset of 24 hours or more");
  if (t.seconds > kMaxAbsSeconds || t.seconds < -kMaxAbsSeconds) return Bad("date-time year outside 0 to 9999");
  if (t.nanos < 0 || t.nanos > 999999999) return Bad("date-time fraction out of range");
  int64_t local = t.seconds + t.offset;
  int64_t y;
  int m, d;
  CivilFromDays(FloorDiv(local, 86400), &y, &m, &d);
  // The year bound is checked on the local date. An instant can therefore fail when its offset
  // pushes the wall-clock date past year 9999 or before year 0.
  if (y < 0 || y > 9999) return Bad("date-time year outside 0 to 9999");
  AppendText(out, t);
  return {};
}

std::string DateTimeText(const DateTime& t) {
  std::string out;
  DateTime safe = t;
  // Out-of-range fields are replaced rather than reported. A bad fraction or offset becomes 0 and
  // seconds are clamped to kMaxAbsSeconds, so years with more than four digits can be printed.
  if (safe.nanos < 0 || safe.nanos > 999999999) safe.nanos = 0;
  if (safe.offset <= -86400 || safe.offset >= 86400) safe.offset = 0;
  if (safe.seconds > kMaxAbsSeconds) safe.seconds = kMaxAbsSeconds;
  if (safe.seconds < -kMaxAbsSeconds) safe.seconds = -kMaxAbsSeconds;
  AppendText(&out, safe);
  return out;
}

base::Error ParseDate(std::string_view text, Date* out) {
  size_t pos = 0;
  Date d;
  if (!ParseDatePart(text, &pos, &d) || pos != text.size()) return Bad("for date (YYYY-MM-DD)");
  *out = d;
  return {};
}

// The fields are printed without checks, with a minus sign before any negative value.
std::string DateText(const Date& d) {
  std::string out;
  AppendPadded(&out, d.year, 4);
  out.push_back('-');
  AppendPadded(&out, d.month, 2);
  out.push_back('-');
  AppendPadded(&out, d.day, 2);
  return out;
}

}  // namespace json
