// The process logger of a plugin: one JSON object per line on stderr in the
// format the plugin host parses (go-hclog's JSON mode), so that our lines land
// in Terraform's log at their own level.
//
//   {"@level":"debug","@message":"waiting for the platform","@module":"kalvora",
//    "@timestamp":"2026-12-16T23:45:01.123456Z","attempt":5}
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/log.h"

namespace tfplugin::server {

// A level name as the host's variables spell it (any case, blanks around):
// trace, debug, info, warn, error, or off (nothing written). Anything else is
// unknown, and the caller treats it as unset.
struct ParsedLevel {
  bool known = false;
  bool off = false;
  base::LogLevel level = base::LogLevel::kTrace;
};
ParsedLevel ParseLogLevel(std::string_view text);

// "TF_LOG_PROVIDER_" + the provider type (last part of the address), upper
// case with '-' as '_': TF_LOG_PROVIDER_KALVORA.
std::string ProviderLogLevelVariable(std::string_view provider_address);
// The logger name written as @module: the provider type with '-' as '_'.
std::string ProviderModuleName(std::string_view provider_address);

// "2006-01-02T15:04:05.000000Z": UTC, exactly six fraction digits.
std::string FormatLogTimestamp(base::WallTime t);

// One complete line, newline included.
std::string FormatLogLine(base::LogLevel level, std::string_view module, std::string_view message,
                          const std::vector<base::LogField>& fields, base::WallTime now);

class HclogSink final : public base::Logger {
 public:
  using Writer = std::function<void(std::string_view line)>;

  // `minimum` nullopt writes nothing. `writer` defaults to fd 2.
  HclogSink(std::string module, std::optional<base::LogLevel> minimum, Writer writer = nullptr,
            std::shared_ptr<const base::Clock> clock = base::RealClock());

  void Log(base::LogLevel level, std::string_view message, const std::vector<base::LogField>& fields) override;

 private:
  std::string module_;
  std::optional<base::LogLevel> minimum_;
  Writer writer_;
  std::shared_ptr<const base::Clock> clock_;
  std::mutex write_mu_;  // one line at a time, never interleaved
};

// The sink for the provider at `provider_address`, its level taken from
// TF_LOG_PROVIDER_<TYPE>; unset or unknown means everything down to trace
// (the host filters by TF_LOG and TF_LOG_PROVIDER).
std::shared_ptr<HclogSink> NewProviderLogSink(std::string_view provider_address);

}  // namespace tfplugin::server
