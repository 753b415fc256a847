// Levelled logging with key-value fields. The plugin server installs a sink
// that writes into Terraform's log; tests install a capture. Never pass a
// secret or a request body as a field.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace base {

enum class LogLevel { kTrace = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

std::string_view LogLevelName(LogLevel level);  // "trace", "debug", ...

struct LogField {
  using Value = std::variant<std::string, int64_t, double, bool>;
  LogField(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  LogField(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  LogField(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  LogField(std::string k, int64_t v) : key(std::move(k)), value(v) {}
  LogField(std::string k, int v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}
  LogField(std::string k, double v) : key(std::move(k)), value(v) {}
  LogField(std::string k, bool v) : key(std::move(k)), value(v) {}
  std::string key;
  Value value;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(LogLevel level, std::string_view message, const std::vector<LogField>& fields) = 0;
};

// The process logger; a no-op until one is installed. Thread-safe.
std::shared_ptr<Logger> GetLogger();
void SetLogger(std::shared_ptr<Logger> logger);

inline void Log(LogLevel level, std::string_view message, std::vector<LogField> fields = {}) {
  GetLogger()->Log(level, message, fields);
}
inline void LogTrace(std::string_view m, std::vector<LogField> f = {}) { Log(LogLevel::kTrace, m, std::move(f)); }
inline void LogDebug(std::string_view m, std::vector<LogField> f = {}) { Log(LogLevel::kDebug, m, std::move(f)); }
inline void LogInfo(std::string_view m, std::vector<LogField> f = {}) { Log(LogLevel::kInfo, m, std::move(f)); }
inline void LogWarn(std::string_view m, std::vector<LogField> f = {}) { Log(LogLevel::kWarn, m, std::move(f)); }
inline void LogError(std::string_view m, std::vector<LogField> f = {}) { Log(LogLevel::kError, m, std::move(f)); }

}  // namespace base
