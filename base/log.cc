/*
 * Holds the process-wide logger in a function-local slot guarded by g_mu. The slot starts as a
 * Discard logger, which drops every record.
 */
#include "base/log.h"

#include <atomic>
#include <mutex>

namespace base {
namespace {

class Discard final : public Logger {
 public:
  void Log(LogLevel, std::string_view, const std::vector<LogField>&) override {}
};

std::mutex g_mu;
std::shared_ptr<Logger>& Slot() {
  static std::shared_ptr<Logger> slot = std::make_shared<Discard>();
  return slot;
}

}  // namespace

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace: return "trace";
    case LogLevel::kDebug: return "debug";
    case LogLevel::kInfo: return "info";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kError: return "error";
  }
  return "info";
}

// This returns a copy of the shared_ptr, so a logger in use stays alive even if SetLogger replaces
// it during a call.
std::shared_ptr<Logger> GetLogger() {
  std::lock_guard<std::mutex> lock(g_mu);
  return Slot();
}

void SetLogger(std::shared_ptr<Logger> logger) {
  std::lock_guard<std::mutex> lock(g_mu);
  // A null logger is replaced by a new Discard, so GetLogger never returns null.
  Slot() = logger ? std::move(logger) : std::make_shared<Discard>();
}

}  // namespace base
