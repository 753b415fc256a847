// The per-run registries of one client: what this process created (servers,
// addresses, allocations in flight) and what resources described or plan to
// destroy. Nothing is ever removed; each lock guards one short access.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

#include "base/clock.h"
#include "base/context.h"

namespace klclient {

using IDSet = std::set<int64_t>;

class ours {
 public:
  void addServer(int64_t id);
  void ipStart();
  // Ends one allocation; an id above 0 is recorded as allocated here.
  void ipDone(int64_t id);
  IDSet servers() const;
  IDSet ips() const;
  int64_t busy() const;

 private:
  mutable std::mutex mu_;
  IDSet servers_;
  IDSet ips_;
  int64_t ipBusy_ = 0;
};

// Pairs ipStart with ipDone on every way out of an allocation.
class IpAllocationGuard {
 public:
  explicit IpAllocationGuard(ours& registry) : registry_(registry) { registry_.ipStart(); }
  ~IpAllocationGuard() { registry_.ipDone(id_); }
  IpAllocationGuard(const IpAllocationGuard&) = delete;
  IpAllocationGuard& operator=(const IpAllocationGuard&) = delete;
  // The allocated address, recorded when the guard ends.
  void succeeded(int64_t id) { id_ = id; }

 private:
  ours& registry_;
  int64_t id_ = 0;
};

class described {
 public:
  void noteIP(int64_t id);
  bool ip(int64_t id) const;
  void noteServerGone(int64_t id);
  bool serverGone(int64_t id) const;

 private:
  mutable std::mutex mu_;
  IDSet ips_;
  IDSet goneServers_;
};

// Polls every 200 ms, without holding the lock, until no allocation is in
// flight (true) or the context ends (false).
bool waitIdle(const ours& registry, const base::Context& ctx, const base::Clock& clock);

}  // namespace klclient
