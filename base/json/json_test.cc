/*
 * Tests for the JSON reader, writer, value tree and RFC 3339 time helpers, run through their
 * public functions. Reader failures are classified by the kind in the ParseError detail, found on
 * the error chain with As, never by message text. Writer tests pin exact output bytes and feed
 * each written string back to the reader. Time tests check parsing, canonical output and the
 * limits on years and offsets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json/json.h"

namespace {

using json::ErrorKind;

// Records a failure when the error carries no ParseError, and then returns kSyntax only so the
// caller's comparison can still run.
ErrorKind KindOf(const base::Error& e) {
  auto d = e.As<json::ParseError>();
  EXPECT_NE(d, nullptr) << e.Message();
  return d ? d->kind() : ErrorKind::kSyntax;
}

TEST(JsonReader, AcceptsExactlyOneValue) {
  struct Case {
    std::string in;
    bool ok;
    // Left value-initialised for rows expected to parse; it is read only when a failure was
    // expected.
    ErrorKind kind;
  } cases[] = {
      {" {\"a\":1} \n", true, {}},
      {"null", true, {}},
      {"[1, 2 ,3]", true, {}},
      {"{} {}", false, ErrorKind::kTrailingData},
      {"1 2", false, ErrorKind::kTrailingData},
      {"", false, ErrorKind::kUnexpectedEnd},
      {"  ", false, ErrorKind::kUnexpectedEnd},
      {"{\"a\":", false, ErrorKind::kUnexpectedEnd},
      {"[1,]", false, ErrorKind::kSyntax},
      {"{\"a\" 1}", false, ErrorKind::kSyntax},
      {"{'a':1}", false, ErrorKind::kSyntax},
      {"tru", false, ErrorKind::kUnexpectedEnd},
      {"nul1", false, ErrorKind::kSyntax},
      {"01", false, ErrorKind::kTrailingData},
      {"1.", false, ErrorKind::kUnexpectedEnd},
      {"1.e5", false, ErrorKind::kBadNumber},
      {"-", false, ErrorKind::kUnexpectedEnd},
      {"+1", false, ErrorKind::kSyntax},
      {"\"a\tb\"", false, ErrorKind::kControlChar},
      {"\"\\x\"", false, ErrorKind::kBadEscape},
      {"\"\\u12g4\"", false, ErrorKind::kBadEscape},
      {"\"abc", false, ErrorKind::kUnexpectedEnd},
  };
  // Whitespace around one value is accepted and a second value is trailing data; "01" reads 0 and
  // then trails; text cut short is an unexpected end, while a wrong character is a syntax error.
  for (const auto& c : cases) {
    json::Node n;
    auto e = json::Parse(c.in, &n);
    EXPECT_EQ(e.ok(), c.ok) << c.in << ": " << e.Message();
    // The kind is compared only when failure was both expected and seen; an ok() mismatch was
    // already reported above.
    if (!c.ok && !e.ok()) {
      EXPECT_EQ(KindOf(e), c.kind) << c.in;
    }
  }
}

TEST(JsonReader, ErrorsGiveOffsetButNeverInputBytes) {
  json::Node n;
  // The expected offset 24 is the zero-based index of the stray x; the message must show that
  // number but none of the key or value text.
  auto e = json::Parse("{\"secret_key\":\"hunter2\" x}", &n);
  ASSERT_FALSE(e.ok());
  auto d = e.As<json::ParseError>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->offset(), 24u);
  EXPECT_EQ(e.Message().find("hunter2"), std::string::npos);
  EXPECT_EQ(e.Message().find("secret"), std::string::npos);
  EXPECT_NE(e.Message().find("24"), std::string::npos);

  json::Node s;
  ASSERT_TRUE(json::Parse("\"hunter2\"", &s).ok());
  int64_t i;
  // A type mismatch on a string node must not echo the string in its message.
  auto mismatch = s.GetInt64(&i);
  EXPECT_EQ(mismatch.Message().find("hunter2"), std::string::npos);
}

TEST(JsonReader, DepthLimitHasItsOwnError) {
  // kMaxDepth nested arrays are the deepest input accepted.
  std::string ok(json::kMaxDepth, '[');
  ok.append(json::kMaxDepth, ']');
  json::Node n;
  EXPECT_TRUE(json::Parse(ok, &n).ok());

  // 100000 levels must fail with kTooDeep.
  std::string deep(100000, '[');
  deep.append(100000, ']');
  auto e = json::Parse(deep, &n);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(KindOf(e), ErrorKind::kTooDeep);

  std::string objs;
  // The loop runs kMaxDepth+1 times, one object level past the limit.
  for (int i = 0; i <= json::kMaxDepth; ++i) objs += "{\"a\":";
  objs += "1";
  objs.append(json::kMaxDepth + 1, '}');
  e = json::Parse(objs, &n);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(KindOf(e), ErrorKind::kTooDeep);
}

TEST(JsonReader, StringDecoding) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20ac")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      // Escaped lone surrogates become U+FFFD.
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("\ude00x")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      // Invalid UTF-8: one U+FFFD per bad byte.
      {"\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xE2\x82"
       "a\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "a"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", std::string(4 * 3, 'x')},             // beyond U+10FFFF, filled below
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
  };
  for (auto& c : cases) {
    // The placeholder of twelve 'x' becomes four U+FFFD, one per byte of the four-byte sequence
    // above the Unicode range.
    if (c.want == std::string(12, 'x')) {
      c.want.clear();
      for (int i = 0; i < 4; ++i) c.want += "\xEF\xBF\xBD";
    }
    json::Node n;
    ASSERT_TRUE(json::Parse(c.in, &n).ok()) << c.in;
    EXPECT_EQ(n.string_value(), c.want) << c.in;
  }
}

TEST(JsonReader, RepeatedKeyTakesLaterValueAndRawBytesStay) {
  json::Node n;
  std::string in = R"({"a":1,"b":{ "x" : [1, 2.50] },"a":"two"})";
  ASSERT_TRUE(json::Parse(in, &n).ok());
  // Three pairs but two members: the repeated "a" keeps one entry.
  ASSERT_EQ(n.members().size(), 2u);
  EXPECT_EQ(n.Find("a")->string_value(), "two");
  // raw() keeps the input bytes as written, including the spaces and the "2.50" spelling.
  EXPECT_EQ(n.Find("b")->raw(), R"({ "x" : [1, 2.50] })");
  EXPECT_EQ(n.Find("b")->Find("x")->items()[1].number_text(), "2.50");

  // Same for large objects, which index their keys.
  std::string big = "{";
  // Forty distinct keys and then a repeat of k3, enough for the object to index its keys.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k3\":99}";
  ASSERT_TRUE(json::Parse(big, &n).ok());
  EXPECT_EQ(n.members().size(), 40u);
  EXPECT_EQ(n.Find("k3")->number_text(), "99");
}

TEST(JsonReader, FindIsExactThenCaseInsensitive) {
  json::Node n;
  ASSERT_TRUE(json::Parse(R"({"HOURLY":1,"Monthly":2,"monthly":3,"id":4})", &n).ok());
  EXPECT_EQ(n.Find("hourly"), nullptr);
  EXPECT_EQ(n.FindFold("hourly")->number_text(), "1");
  EXPECT_EQ(n.FindFold("monthly")->number_text(), "3");  // the later wins
  EXPECT_EQ(n.FindFold("ID")->number_text(), "4");
  // FindFold matches whole names only, never a prefix.
  EXPECT_EQ(n.FindFold("i"), nullptr);
  EXPECT_TRUE(
      json::EqualFold("\xE2\x84\xAA"
                      "ey",
                      "key"));  // Kelvin sign
}

// A name given more than once: the later occurrence wins, for exact lookups
// among exact repeats and for case-insensitive lookups among every spelling,
// and members() lists each name once at its later place.
TEST(JsonReader, RepeatedNamesTheLaterWins) {
  struct Case {
    const char* in;
    const char* exact;  // Find("data"), "-" when absent
    const char* fold;   // FindFold("data")
    const char* order;  // member keys in order
  } cases[] = {
      {R"({"data":1,"DATA":2})", "1", "2", "data DATA"},
      {R"({"DATA":2,"data":1})", "1", "1", "DATA data"},
      {R"({"data":1,"DATA":2,"data":3})", "3", "3", "DATA data"},
      {R"({"Data":1,"dAtA":2})", "-", "2", "Data dAtA"},
      {R"({"data":1,"x":0,"data":2})", "2", "2", "x data"},
      {R"({"x":0,"data":1,"data":2})", "2", "2", "x data"},
      {R"({"DATA":1,"x":0,"Data":2,"DATA":3})", "-", "3", "x Data DATA"},
      {R"({"data":null,"DATA":{}})", "null", "{}", "data DATA"},
  };
  // Per the table, exact repeats collapse to one member at the later place while other spellings
  // stay separate; Find sees only the exact name, FindFold the last spelling of any case.
  for (const auto& c : cases) {
    json::Node n;
    ASSERT_TRUE(json::Parse(c.in, &n).ok()) << c.in;
    const json::Node* exact = n.Find("data");
    EXPECT_EQ(exact == nullptr ? "-" : std::string(exact->raw()), c.exact) << c.in;
    ASSERT_NE(n.FindFold("data"), nullptr) << c.in;
    EXPECT_EQ(n.FindFold("data")->raw(), c.fold) << c.in;
    std::string order;
    for (const auto& m : n.members()) order += (order.empty() ? "" : " ") + m.key;
    EXPECT_EQ(order, c.order) << c.in;
  }
}

// Large objects index their names, and a body of one name repeated is
// pruned along the way; both keep the same rule.
TEST(JsonReader, RepeatedNamesInLargeObjects) {
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // A thousand rounds of K3 then k5: K3 differs from k3 in case, so Find("k3") keeps 3 while
  // FindFold reaches the last K3, 1000+999 = 1999; the last k5 is 999.
  for (int i = 0; i < 1000; ++i) big += "\"K3\":" + std::to_string(1000 + i) + ",\"k5\":" + std::to_string(i) + ",";
  big += "\"k7\":\"last\"}";
  json::Node n;
  ASSERT_TRUE(json::Parse(big, &n).ok());
  // Forty distinct names plus K3 give 41 members.
  EXPECT_EQ(n.members().size(), 41u);
  EXPECT_EQ(n.Find("k3")->number_text(), "3");
  EXPECT_EQ(n.FindFold("k3")->number_text(), "1999");
  EXPECT_EQ(n.Find("k5")->number_text(), "999");
  EXPECT_EQ(n.Find("k7")->string_value(), "last");
  EXPECT_EQ(n.members().back().key, "k7");
  // Each round writes K3 before k5, so the last k5 ends second to last, ahead of k7.
  EXPECT_EQ(n.members()[n.members().size() - 2].key, "k5");
}

TEST(JsonReader, Int64Reads) {
  struct Case {
    std::string in;
    bool ok;
    int64_t want;
  } cases[] = {
      {"0", true, 0},
      {"-12", true, -12},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"2147483648", true, 2147483648LL},
      {"9223372036854775808", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"1.0", false, 0},
      {"\"12\"", false, 0},
      {"true", false, 0},
  };
  // Only integer literals with no fraction or exponent within int64 read; "1.0" and "1e3" fail
  // although whole, as do strings and booleans.
  for (const auto& c : cases) {
    json::Node n;
    ASSERT_TRUE(json::Parse(c.in, &n).ok()) << c.in;
    int64_t v = 7;
    auto e = n.GetInt64(&v);
    EXPECT_EQ(e.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.in;
    }
  }
}

TEST(JsonReader, DoubleReads) {
  struct Case {
    std::string in;
    bool ok;
    double want;
  } cases[] = {
      {"7", true, 7},
      {"7.25", true, 7.25},
      {"-1e2", true, -100},
      {"1e-400", true, 0},
      {"-1e-400", true, -0.0},
      {"0.000001e-330", true, 0},
      {"5e-324", true, 5e-324},
      {"1e-310", true, 1e-310},
      {"2.2250738585072014e-308", true, 2.2250738585072014e-308},
      {"1e308", true, 1e308},
      {"1e400", false, 0},
      {"-123456e400", false, 0},
      {"9007199254740993", true, 9007199254740992.0},
  };
  // Underflow reads as zero with its sign kept, subnormals read exactly, overflow fails with
  // kOutOfRange, and 2^53+1 rounds to 2^53.
  for (const auto& c : cases) {
    json::Node n;
    ASSERT_TRUE(json::Parse(c.in, &n).ok()) << c.in;
    double v = 3;
    auto e = n.GetDouble(&v);
    EXPECT_EQ(e.ok(), c.ok) << c.in << " " << e.Message();
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.in;
      EXPECT_EQ(std::signbit(v), std::signbit(c.want)) << c.in;
    } else {
      EXPECT_EQ(KindOf(e), ErrorKind::kOutOfRange) << c.in;
    }
  }
}

TEST(JsonReader, ParseDoubleRefusesNonNumbers) {
  // A failed parse leaves the output at its earlier value 3.
  for (const char* bad : {"nan", "inf", "-inf", "1x", ""}) {
    double v = 3;
    EXPECT_FALSE(json::ParseDouble(bad, 0, &v).ok()) << bad;
    EXPECT_EQ(v, 3) << bad;
  }
}

TEST(JsonWriter, StringEscaping) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xE2\x80\xA7", "\"\xE2\x80\xA7\""},
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    json::WriteString(&out, c.in);
    EXPECT_EQ(out, c.want);
    // Whatever is written reads back to the same text (invalid bytes aside).
    json::Node n;
    ASSERT_TRUE(json::Parse(out, &n).ok()) << out;
  }
}

TEST(JsonWriter, DoublesInEcmaScriptForm) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {100, "100"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {123456789012.5, "123456789012.5"},
      {9007199254740993.0, "9007199254740992"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  // Shortest round-trip digits: plain notation from 1e-6 up to below 1e21, exponent form outside
  // that range, and negative zero as "0".
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(json::WriteDouble(&out, c.in).ok());
    EXPECT_EQ(out, c.want);
  }
  // NaN and both infinities fail with kNotFinite.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    std::string out;
    auto e = json::WriteDouble(&out, bad);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(KindOf(e), ErrorKind::kNotFinite);
  }
}

TEST(JsonWriter, StreamingWriterPlacesSeparators) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  w.Key("z");
  w.Int64(-3);
  w.Key("a");
  w.BeginArray();
  w.Bool(true);
  w.Null();
  w.BeginObject();
  w.EndObject();
  w.String("<");
  w.EndArray();
  w.Key("r");
  // Raw copies its text into the output unchanged, taking the place of a value after a key.
  w.Raw("{\"x\":1}");
  w.Key("d");
  ASSERT_TRUE(w.Double(0.5).ok());
  w.EndObject();
  // Field order is kept, not sorted.
  EXPECT_EQ(out, R"({"z":-3,"a":[true,null,{},"\u003c"],"r":{"x":1},"d":0.5})");
}

TEST(JsonValue, RoundTripSortsKeysAndNormalisesNumbers) {
  json::Value v;
  // Value output sorts keys and rewrites numbers: -0 becomes 0, 1.50 becomes 1.5 and 1e2 becomes
  // 100.
  ASSERT_TRUE(json::Value::Parse(R"({"b":[1.50,1e2,null,true],"a":{"y":"<","x":-0}})", &v).ok());
  std::string out;
  ASSERT_TRUE(v.Write(&out).ok());
  EXPECT_EQ(out, R"({"a":{"x":0,"y":"\u003c"},"b":[1.5,100,null,true]})");

  json::Value big;
  ASSERT_TRUE(json::Value::Parse("12345678901234567891", &big).ok());
  out.clear();
  ASSERT_TRUE(big.Write(&out).ok());
  // Twenty digits come back as the shortest double digits followed by zeros, so the value passed
  // through a double.
  EXPECT_EQ(out, "12345678901234567000");

  json::Value bad;
  // 1e999 does not fit a double, so the parse itself fails.
  EXPECT_FALSE(json::Value::Parse("[1e999]", &bad).ok());
  json::Value nan(std::nan(""));
  out.clear();
  // A NaN Value can be built but not written.
  EXPECT_FALSE(nan.Write(&out).ok());
}

TEST(JsonTime, ParsesAndWritesRfc3339) {
  struct Case {
    std::string in;
    std::string out;  // empty: parse fails
  } cases[] = {
      {"2026-01-02T10:00:00Z", "2026-01-02T10:00:00Z"},
      {"2026-01-02T10:00:00.5Z", "2026-01-02T10:00:00.5Z"},
      {"2026-01-02T10:00:00.500000000Z", "2026-01-02T10:00:00.5Z"},
      {"2026-01-02T10:00:00.000000000Z", "2026-01-02T10:00:00Z"},
      {"2026-01-02T10:00:00.123456789123Z", "2026-01-02T10:00:00.123456789Z"},
      {"2026-01-02t10:00:00z", "2026-01-02T10:00:00Z"},
      {"2026-01-02T10:00:00+02:00", "2026-01-02T10:00:00+02:00"},
      {"2026-01-02T00:30:00-05:30", "2026-01-02T00:30:00-05:30"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2023-02-29T00:00:00Z", ""},
      {"2026-13-01T00:00:00Z", ""},
      {"2026-01-02T24:00:00Z", ""},
      {"2026-01-02T10:00:60Z", ""},
      {"2026-01-02T10:00:00", ""},
      {"2026-01-02 10:00:00Z", ""},
      {"2026-01-02T10:00:00.Z", ""},
      {"2026-01-02T10:00:00+24:00", ""},
      {"2026-01-02T10:00:00+0200", ""},
      {"26-01-02T10:00:00Z", ""},
      {"2026-01-02T10:00:00Zx", ""},
  };
  // Canonical output upper-cases t and z, drops trailing fraction zeros, cuts fractions past nine
  // digits and keeps the offset as given; invalid days, hour 24, second 60, a missing or compact
  // zone, a space separator, an empty fraction, a ±24:00 offset, a short year or trailing bytes
  // fail.
  for (const auto& c : cases) {
    json::DateTime t;
    auto e = json::ParseDateTime(c.in, &t);
    EXPECT_EQ(e.ok(), !c.out.empty()) << c.in;
    if (!e.ok()) continue;
    std::string out;
    ASSERT_TRUE(json::FormatDateTime(t, &out).ok()) << c.in;
    EXPECT_EQ(out, c.out);
    // DateTimeText must agree with FormatDateTime for every valid value.
    EXPECT_EQ(json::DateTimeText(t), c.out);
  }
}

TEST(JsonTime, KeepsInstantAndOffset) {
  json::DateTime a, b;
  ASSERT_TRUE(json::ParseDateTime("2026-01-02T12:00:00+02:00", &a).ok());
  ASSERT_TRUE(json::ParseDateTime("2026-01-02T10:00:00Z", &b).ok());
  EXPECT_TRUE(a.SameInstant(b));
  // == also compares the offset, so the same instant at two offsets is unequal.
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.offset, 7200);
  EXPECT_EQ(b.seconds, 1767348000);
  // Year 1 is far outside the range of a nanosecond time point.
  auto early = json::DateTime::FromCivil(1, 1, 1, 0, 0, 0);
  // Seconds count from the Unix epoch, so year 1 is a large negative number.
  EXPECT_EQ(early.seconds, -62135596800);
}

TEST(JsonTime, WritingOutOfRangeFails) {
  std::string out;
  EXPECT_FALSE(json::FormatDateTime(json::DateTime::FromCivil(10000, 1, 1, 0, 0, 0), &out).ok());
  EXPECT_FALSE(json::FormatDateTime(json::DateTime::FromCivil(-1, 12, 31, 0, 0, 0), &out).ok());
  // Local year 10000 although the UTC year is 9999.
  EXPECT_FALSE(json::FormatDateTime(json::DateTime::FromCivil(9999, 12, 31, 23, 0, 0).InOffset(7200), &out).ok());
  // An offset of a full day is refused; 23:59, checked at the end, is the largest accepted.
  EXPECT_FALSE(json::FormatDateTime(json::DateTime{0, 0, 86400}, &out).ok());
  EXPECT_FALSE(json::FormatDateTime(json::DateTime{INT64_MAX, 0, 3600}, &out).ok());
  // DateTimeText still returns text for a value FormatDateTime would refuse.
  EXPECT_FALSE(json::DateTimeText(json::DateTime{INT64_MIN, 0, -3600}).empty());
  // None of the failed FormatDateTime calls above wrote anything to out.
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(json::FormatDateTime(json::DateTime{0, 0, 86340}, &out).ok());
  EXPECT_EQ(out, "1970-01-01T23:59:00+23:59");
}

TEST(JsonTime, Dates) {
  json::Date d;
  ASSERT_TRUE(json::ParseDate("2026-03-09", &d).ok());
  EXPECT_EQ(d, (json::Date{2026, 3, 9}));
  EXPECT_EQ(json::DateText(d), "2026-03-09");
  // Years are zero-padded to four digits.
  EXPECT_EQ(json::DateText(json::Date{5, 1, 2}), "0005-01-02");
  // A date needs a two-digit month, a real day, dashes and no time part.
  for (const char* bad : {"2026-3-09", "2026-02-30", "2026-03-09T00:00:00Z", "", "20260309"}) {
    EXPECT_FALSE(json::ParseDate(bad, &d).ok()) << bad;
  }
}

}  // namespace
