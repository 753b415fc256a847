// Test doubles for the runtime primitives: a fake clock whose sleeps are
// recorded and return at once, fixed or failing random sources, and a log
// capture. Header-only; link nothing extra.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/random.h"

namespace base::testing {

class FakeClock final : public Clock {
 public:
  FakeClock()
      : steady_(SteadyTime(std::chrono::hours(1000))), wall_(std::chrono::system_clock::from_time_t(1767225600)) {}

  SteadyTime Now() const override {
    std::lock_guard<std::mutex> l(mu_);
    return steady_;
  }
  WallTime Wall() const override {
    std::lock_guard<std::mutex> l(mu_);
    return wall_;
  }
  // Records the sleep and advances both clocks by it, unless the context has
  // ended, in which case nothing advances and the context's error returns.
  Error Sleep(const Context& ctx, Duration d) const override {
    if (auto e = ctx.Err(); !e.ok()) return e;
    std::lock_guard<std::mutex> l(mu_);
    sleeps_.push_back(d);
    if (d.count() > 0) {
      steady_ += d;
      wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    }
    return Error();
  }
  void Advance(Duration d) {
    std::lock_guard<std::mutex> l(mu_);
    steady_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  }
  void SetWall(WallTime t) {
    std::lock_guard<std::mutex> l(mu_);
    wall_ = t;
  }
  std::vector<Duration> Sleeps() const {
    std::lock_guard<std::mutex> l(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  mutable SteadyTime steady_;
  mutable WallTime wall_;
  mutable std::vector<Duration> sleeps_;
};

// Repeats `pattern` to fill every request (all zeros by default).
class FixedRandom final : public Random {
 public:
  explicit FixedRandom(std::vector<uint8_t> pattern = {0}) : pattern_(std::move(pattern)) {}
  Error Fill(std::span<uint8_t> out) const override {
    for (size_t i = 0; i < out.size(); i++) out[i] = pattern_[i % pattern_.size()];
    return Error();
  }

 private:
  std::vector<uint8_t> pattern_;
};

class FailingRandom final : public Random {
 public:
  Error Fill(std::span<uint8_t>) const override { return Error::New("random source unavailable"); }
};

struct CapturedLog {
  LogLevel level;
  std::string message;
  std::vector<LogField> fields;
  const LogField* Field(std::string_view key) const {
    for (auto& f : fields) {
      if (f.key == key) return &f;
    }
    return nullptr;
  }
};

class CaptureLogger final : public Logger {
 public:
  void Log(LogLevel level, std::string_view message, const std::vector<LogField>& fields) override {
    std::lock_guard<std::mutex> l(mu_);
    lines_.push_back({level, std::string(message), fields});
  }
  std::vector<CapturedLog> Lines() const {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }
  size_t Count(std::string_view message) const {
    std::lock_guard<std::mutex> l(mu_);
    return static_cast<size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const CapturedLog& c) { return c.message == message; }));
  }

 private:
  mutable std::mutex mu_;
  std::vector<CapturedLog> lines_;
};

// Installs a capture as the process logger for one scope.
class ScopedLogCapture {
 public:
  ScopedLogCapture() : capture_(std::make_shared<CaptureLogger>()), old_(GetLogger()) { SetLogger(capture_); }
  ~ScopedLogCapture() { SetLogger(old_); }
  CaptureLogger& operator*() { return *capture_; }
  CaptureLogger* operator->() { return capture_.get(); }

 private:
  std::shared_ptr<CaptureLogger> capture_;
  std::shared_ptr<Logger> old_;
};

}  // namespace base::testing
