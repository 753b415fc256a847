// RFC 3339 date-times and calendar dates as the API writes them.
//
// A date-time is kept as Unix seconds, nanoseconds and the offset it was
// written with, so years 0 to 9999 fit and the original offset survives a
// round trip (a nanosecond time point would overflow outside 1678 to 2262).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace json {

struct DateTime {
  int64_t seconds = 0;  // seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;    // 0 to 999999999
  int32_t offset = 0;   // seconds east of UTC the time was written in

  // The instant written as the given wall-clock time at the given offset.
  static DateTime FromCivil(int64_t year, int month, int day, int hour, int minute, int second, int32_t nanos = 0,
                            int32_t offset = 0);
  // The same instant, expressed at another offset.
  DateTime InOffset(int32_t new_offset) const { return DateTime{seconds, nanos, new_offset}; }

  // Same instant, whatever the offsets.
  bool SameInstant(const DateTime& o) const { return seconds == o.seconds && nanos == o.nanos; }
  // Same instant and same offset.
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; t and z may be in
// lower case; the fraction may have any number of digits (beyond nine they
// are cut); the offset must stay below 24 hours.
base::Error ParseDateTime(std::string_view text, DateTime* out);
// Writes the RFC 3339 text at the value's own offset, with the fraction only
// when it is not zero (trailing zeros dropped), "Z" for a zero offset. Fails
// for years outside 0 to 9999 or an offset of 24 hours or more.
base::Error FormatDateTime(const DateTime& t, std::string* out);
// The same text for places that cannot fail (query values); out-of-range
// years are written with as many digits as they need.
std::string DateTimeText(const DateTime& t);

struct Date {
  int32_t year = 0;
  int32_t month = 1;
  int32_t day = 1;
  friend bool operator==(const Date&, const Date&) = default;
};

// Reads "YYYY-MM-DD" (a real calendar day).
base::Error ParseDate(std::string_view text, Date* out);
// Writes "YYYY-MM-DD".
std::string DateText(const Date& d);

}  // namespace json
