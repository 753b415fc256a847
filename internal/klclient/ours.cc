/*
 * Two registries whose every method takes the object's own mutex for one short access, with the
 * set getters handing back copies taken under that lock. ipStart and ipDone move a count of
 * allocations in flight, and ipDone records only ids above 0. waitIdle reads that count from
 * outside the lock.
 */
#include "internal/klclient/ours.h"

namespace klclient {

void ours::addServer(int64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  servers_.insert(id);
}

void ours::ipStart() {
  std::lock_guard<std::mutex> lock(mu_);
  ipBusy_++;
}

void ours::ipDone(int64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  ipBusy_--;
  if (id > 0) ips_.insert(id);
}

IDSet ours::servers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return servers_;
}

IDSet ours::ips() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ips_;
}

int64_t ours::busy() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ipBusy_;
}

void described::noteIP(int64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  ips_.insert(id);
}

bool described::ip(int64_t id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return ips_.count(id) > 0;
}

void described::noteServerGone(int64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  goneServers_.insert(id);
}

bool described::serverGone(int64_t id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return goneServers_.count(id) > 0;
}

bool waitIdle(const ours& registry, const base::Context& ctx, const base::Clock& clock) {
  for (;;) {
    // A count at or below zero counts as idle, and busy() locks once per poll, so ipDone on other
    // threads can run between polls.
    if (registry.busy() <= 0) return true;
    if (!clock.Sleep(ctx, std::chrono::milliseconds(200)).ok()) return false;
  }
}

}  // namespace klclient
