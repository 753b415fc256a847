/*
 * Turns log calls into single go-hclog style JSON lines and writes them to stderr or to a given
 * writer. A provider address is cut to its last path segment, which names both the @module and the
 * TF_LOG_PROVIDER_ variable whose value ParseLogLevel reads. FormatLogLine writes the fixed keys
 * first, then the caller's fields, with the timestamp in UTC to the microsecond. HclogSink filters
 * by its minimum level and formats outside its lock, so only the write itself is serialized.
 */
#include "tfplugin/server/hclog_sink.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "tfplugin/server/json_text.h"

namespace tfplugin::server {

namespace {

// "a/b/c" gives "c"; an address with no slash gives the whole text, and a trailing slash gives "".
std::string_view ProviderType(std::string_view address) {
  size_t slash = address.rfind('/');
  return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

// Keys the line itself uses: a field may not replace them (a number in
// @level or @message would break the host's parser).
bool ReservedKey(std::string_view key) {
  return key == "@level" || key == "@message" || key == "@timestamp" || key == "@module" || key == "@caller";
}

// write may take only part of the data or be interrupted by a signal, so this loops until
// everything is written. It retries on EINTR and gives up on any other error.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a broken stderr
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

ParsedLevel ParseLogLevel(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  ParsedLevel p;
  // known is set first and cleared only by the final else; "off" leaves level at its default,
  // which callers ignore when off is set.
  p.known = true;
  if (lower == "trace") p.level = base::LogLevel::kTrace;
  else if (lower == "debug") p.level = base::LogLevel::kDebug;
  else if (lower == "info") p.level = base::LogLevel::kInfo;
  else if (lower == "warn") p.level = base::LogLevel::kWarn;
  else if (lower == "error") p.level = base::LogLevel::kError;
  else if (lower == "off") p.off = true;
  else p.known = false;
  return p;
}

std::string ProviderModuleName(std::string_view provider_address) {
  std::string name(ProviderType(provider_address));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::string ProviderLogLevelVariable(std::string_view provider_address) {
  std::string name = ProviderModuleName(provider_address);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return "TF_LOG_PROVIDER_" + name;
}

std::string FormatLogTimestamp(base::WallTime t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  // floor, not truncation, keeps the fraction non-negative. For example -1 s + 250000 µs gives
  // secs -1 and micros 250000, printed as .250000 of the earlier second; truncating toward zero
  // would give secs 0 and a negative fraction.
  auto secs = floor<seconds>(since);
  // since - secs lies in [0, 1 s), so the cast truncates to whole microseconds and never reaches
  // 1000000: 999999999 ns prints .999999.
  auto micros = duration_cast<microseconds>(since - secs).count();
  time_t tt = static_cast<time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

std::string FormatLogLine(base::LogLevel level, std::string_view module, std::string_view message,
                          const std::vector<base::LogField>& fields, base::WallTime now) {
  std::string line;
  // Only a capacity guess; the string still grows when the fields are longer.
  line.reserve(128 + message.size() + fields.size() * 32);
  line += "{\"@level\":";
  AppendJsonString(&line, base::LogLevelName(level));
  line += ",\"@message\":";
  AppendJsonString(&line, message);
  // An empty module omits the key rather than writing "".
  if (!module.empty()) {
    line += ",\"@module\":";
    AppendJsonString(&line, module);
  }
  line += ",\"@timestamp\":";
  AppendJsonString(&line, FormatLogTimestamp(now));
  // Caller fields follow in their given order; any field that reuses a reserved key is dropped.
  for (const auto& f : fields) {
    if (ReservedKey(f.key)) continue;
    line += ',';
    AppendJsonString(&line, f.key);
    line += ':';
    // Strings are escaped, integers are written as exact decimals, doubles go through
    // AppendJsonDouble, and the remaining alternative is written as true or false.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) AppendJsonString(&line, v);
          else if constexpr (std::is_same_v<T, int64_t>) AppendJsonInt(&line, v);
          else if constexpr (std::is_same_v<T, double>) AppendJsonDouble(&line, v);
          else line += v ? "true" : "false";
        },
        f.value);
  }
  line += "}\n";
  return line;
}

HclogSink::HclogSink(std::string module, std::optional<base::LogLevel> minimum, Writer writer,
                     std::shared_ptr<const base::Clock> clock)
    : module_(std::move(module)), minimum_(minimum), writer_(std::move(writer)), clock_(std::move(clock)) {
  // When no writer is given, lines go straight to fd 2 through WriteAll's partial-write loop.
  if (!writer_) writer_ = [](std::string_view line) { WriteAll(STDERR_FILENO, line); };
}

void HclogSink::Log(base::LogLevel level, std::string_view message, const std::vector<base::LogField>& fields) {
  // A nullopt minimum writes nothing; otherwise levels below the minimum are dropped before any
  // formatting is done.
  if (!minimum_ || level < *minimum_) return;
  std::string line = FormatLogLine(level, module_, message, fields, clock_->Wall());
  // Formatting happens before the lock and only the write is serialized, so concurrent lines never
  // interleave.
  std::lock_guard<std::mutex> l(write_mu_);
  writer_(line);
}

std::shared_ptr<HclogSink> NewProviderLogSink(std::string_view provider_address) {
  // An unset or unrecognised value keeps trace and leaves filtering to the host; "off" gives
  // nullopt, and a known level replaces the default.
  std::optional<base::LogLevel> minimum = base::LogLevel::kTrace;
  const char* env = std::getenv(ProviderLogLevelVariable(provider_address).c_str());
  if (env != nullptr) {
    ParsedLevel p = ParseLogLevel(env);
    if (p.known) minimum = p.off ? std::nullopt : std::optional<base::LogLevel>(p.level);
  }
  return std::make_shared<HclogSink>(ProviderModuleName(provider_address), minimum);
}

}  // namespace tfplugin::server
