#include "internal/provider/process_locks.h"

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

namespace provider {

namespace {

// Process-wide tables; entries are never removed, so references handed out
// stay valid for the life of the process.
struct ServerLocks {
  std::mutex mu;
  std::unordered_map<int64_t, std::unique_ptr<std::mutex>> locks;
};
ServerLocks& serverLocks() {
  static ServerLocks* table = new ServerLocks();  // never destroyed: threads may still hold locks at exit
  return *table;
}

struct SingletonCounters {
  std::mutex mu;
  std::unordered_map<std::string, std::unique_ptr<std::atomic<int32_t>>> counters;
};
SingletonCounters& singletonCounters() {
  static SingletonCounters* table = new SingletonCounters();
  return *table;
}

}  // namespace

std::unique_lock<std::mutex> lockServer(int64_t serverID) {
  std::mutex* m;
  {
    auto& t = serverLocks();
    std::lock_guard<std::mutex> l(t.mu);
    auto& slot = t.locks[serverID];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  return std::unique_lock<std::mutex>(*m);
}

std::unique_lock<std::mutex> lockBackupWrites() {
  static std::mutex mu;
  return std::unique_lock<std::mutex>(mu);
}

int32_t noteProjectSingleton(std::string_view key) {
  std::atomic<int32_t>* c;
  {
    auto& t = singletonCounters();
    std::lock_guard<std::mutex> l(t.mu);
    auto& slot = t.counters[std::string(key)];
    if (!slot) slot = std::make_unique<std::atomic<int32_t>>(0);
    c = slot.get();
  }
  return c->fetch_add(1) + 1;
}

}  // namespace provider
