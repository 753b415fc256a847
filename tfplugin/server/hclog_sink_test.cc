/*
 * Checks the exact text of log lines: the timestamp layout and its rounding, the key order and
 * escaping of a whole line, and how reserved keys and non-finite or large numbers are handled.
 * Further tests cover level spellings and the variable and module names derived from a provider
 * address. The sink's level filter is tested through a capturing writer and a fake clock,
 * including its use as the process logger.
 */
#include "tfplugin/server/hclog_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <regex>

#include "base/testing.h"

namespace tfplugin::server {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

TEST(LogTimestampTest, AlwaysSixFractionDigitsInUtc) {
  const auto base = system_clock::from_time_t(1797464701);  // 2026-12-16T23:45:01Z
  struct Case {
    nanoseconds offset;
    const char* want;
  };
  // Offsets run from zero to just under one second, checking padding to six digits and that
  // nanoseconds are cut, not rounded.
  const Case cases[] = {
      {nanoseconds(0), "2026-12-16T23:45:01.000000Z"},
      {microseconds(7), "2026-12-16T23:45:01.000007Z"},
      {microseconds(123456), "2026-12-16T23:45:01.123456Z"},
      {nanoseconds(999999999), "2026-12-16T23:45:01.999999Z"},  // truncated, never rounded into the next second
  };
  for (const auto& c : cases) {
    // The offset is cast so that the sum keeps system_clock's own duration type, whatever its tick
    // is.
    auto t = base + std::chrono::duration_cast<system_clock::duration>(c.offset);
    EXPECT_EQ(FormatLogTimestamp(t), c.want);
  }
  // Before 1970 the fraction still counts forward from the whole second.
  EXPECT_EQ(FormatLogTimestamp(system_clock::from_time_t(-1) + microseconds(250000)), "1969-12-31T23:59:59.250000Z");
}

TEST(LogLineTest, GoHclogJsonShape) {
  const auto t = system_clock::from_time_t(1797464701) + microseconds(123456);
  std::string line = FormatLogLine(base::LogLevel::kDebug, "kalvora", "waiting for the platform",
                                   {{"attempt", 5}, {"elapsed", "10s"}, {"done", false}, {"ratio", 0.5}}, t);
  // @module sits between @message and @timestamp, and the fields follow in input order.
  EXPECT_EQ(line, R"({"@level":"debug","@message":"waiting for the platform","@module":"kalvora",)"
                  R"("@timestamp":"2026-12-16T23:45:01.123456Z","attempt":5,"elapsed":"10s","done":false,"ratio":0.5})"
                  "\n");
}

TEST(LogLineTest, EscapesTextAndKeepsTheReservedKeysStrings) {
  const auto t = system_clock::from_time_t(0);
  std::string line = FormatLogLine(base::LogLevel::kError, "", "two\nlines \"quoted\" \\ \x01",
                                   {{"@level", 7},
                                    {"@message", int64_t{1}},
                                    {"nan", std::numeric_limits<double>::quiet_NaN()},
                                    {"inf", -std::numeric_limits<double>::infinity()},
                                    {"big", int64_t{9007199254740993}}},
                                   t);
  // The fields named @level and @message are absent, so the level and message stay strings. NaN
  // and -Inf become strings, and the large integer keeps every digit because integers are never
  // written through a double.
  EXPECT_EQ(line, R"({"@level":"error","@message":"two\nlines \"quoted\" \\ \u0001",)"
                  R"("@timestamp":"1970-01-01T00:00:00.000000Z","nan":"NaN","inf":"-Inf","big":9007199254740993})"
                  "\n");
  // One line per entry: the host splits on newlines.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(LogLevelTest, ParsesTheHostSpellings) {
  struct Case {
    const char* text;
    bool known;
    bool off;
    base::LogLevel level;
  };
  // "OFF" sets off and leaves the level at its default; near-misses such as "warning", the empty
  // string and "json" come back as unknown rather than as errors.
  const Case cases[] = {
      {"TRACE", true, false, base::LogLevel::kTrace},    {"debug", true, false, base::LogLevel::kDebug},
      {" Info ", true, false, base::LogLevel::kInfo},    {"WARN", true, false, base::LogLevel::kWarn},
      {"error", true, false, base::LogLevel::kError},    {"OFF", true, true, base::LogLevel::kTrace},
      {"warning", false, false, base::LogLevel::kTrace}, {"", false, false, base::LogLevel::kTrace},
      {"json", false, false, base::LogLevel::kTrace},
  };
  for (const auto& c : cases) {
    ParsedLevel p = ParseLogLevel(c.text);
    EXPECT_EQ(p.known, c.known) << c.text;
    EXPECT_EQ(p.off, c.off) << c.text;
    // The level is compared only when it means something, that is, when known is set and off is
    // not.
    if (c.known && !c.off) {
      EXPECT_EQ(p.level, c.level) << c.text;
    }
  }
}

TEST(LogLevelTest, VariableAndModuleComeFromTheProviderType) {
  // Only the last segment of the address counts: '-' becomes '_' in both names, and the variable
  // is upper case.
  EXPECT_EQ(ProviderLogLevelVariable("registry.terraform.io/kalvora/kalvora"), "TF_LOG_PROVIDER_KALVORA");
  EXPECT_EQ(ProviderModuleName("registry.terraform.io/kalvora/kalvora"), "kalvora");
  EXPECT_EQ(ProviderLogLevelVariable("example.com/acme/my-cloud"), "TF_LOG_PROVIDER_MY_CLOUD");
  EXPECT_EQ(ProviderModuleName("example.com/acme/my-cloud"), "my_cloud");
}

class SinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<HclogSink> Sink(std::optional<base::LogLevel> min) {
    // The writer captures this, so a sink must not outlive the fixture; the fake clock makes the
    // timestamps deterministic.
    return std::make_shared<HclogSink>(
        "kalvora", min, [this](std::string_view l) { lines_.emplace_back(l); }, clock_);
  }
  std::shared_ptr<base::testing::FakeClock> clock_ = std::make_shared<base::testing::FakeClock>();
  std::vector<std::string> lines_;
};

TEST_F(SinkTest, WritesAtOrAboveItsLevel) {
  auto sink = Sink(base::LogLevel::kInfo);
  sink->Log(base::LogLevel::kDebug, "hidden", {});
  sink->Log(base::LogLevel::kInfo, "shown", {});
  sink->Log(base::LogLevel::kError, "also shown", {});
  // Debug is below info and is dropped; info and error pass.
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_NE(lines_[0].find(R"("@message":"shown")"), std::string::npos);
  // The timestamp comes from the clock, in the host's exact layout.
  EXPECT_TRUE(std::regex_search(lines_[0], std::regex(R"("@timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z")")));

  // A nullopt minimum drops even errors, so the count stays at 2.
  auto off = Sink(std::nullopt);
  off->Log(base::LogLevel::kError, "nothing", {});
  EXPECT_EQ(lines_.size(), 2u);
}

TEST_F(SinkTest, ProcessLoggerWritesThroughIt) {
  auto sink = Sink(base::LogLevel::kTrace);
  auto old = base::GetLogger();
  base::SetLogger(sink);
  base::LogTrace("Received request", {{"tf_rpc", "GetProviderSchema"}});
  // The old logger is restored before the assertions, so a failing ASSERT does not leave the
  // process logger writing into this fixture.
  base::SetLogger(old);
  ASSERT_EQ(lines_.size(), 1u);
  // base::LogTrace reaches the sink at trace level and carries the fixture's module.
  EXPECT_NE(lines_[0].find(R"("@level":"trace","@message":"Received request","@module":"kalvora")"), std::string::npos);
  EXPECT_NE(lines_[0].find(R"("tf_rpc":"GetProviderSchema"})"), std::string::npos);
}

}  // namespace
}  // namespace tfplugin::server
