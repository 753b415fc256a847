// Waiting for tasks and server states with the polling loop.
#include <set>
#include <string>

#include "internal/klclient/client.h"
#include "internal/klclient/ops.h"

namespace klclient {
namespace {

// The statuses of a server in transition. "error" is not one of them.
const std::set<std::string, std::less<>>& busyStatuses() {
  // Built once on first call and shared by every Busy call. The transparent comparator lets
  // lookups take any string-like key. Settled statuses such as "running" or "stopped" are absent,
  // and so is "error", so Busy treats all of these as not in transition.
  static const std::set<std::string, std::less<>> s = {"starting", "stopping", "shutdown",   "rebooting", "resetting",
                                                       "reset",    "creating", "rebuild",    "removing",  "resize",
                                                       "updating", "backup",   "templating", "rollback"};
  return s;
}

// A status counts as busy only if it exactly matches an entry; any unknown status text counts as
// settled.
bool Busy(const klapi::Server& s) { return busyStatuses().count(s.Status.str()) > 0; }

// The client's waiters sleep over transient answers: up to 5 in a row unless
// the caller chose a count.
wait::Config Tolerant(wait::Config cfg) {
  // Replaces whatever Tolerate predicate the caller set, so only errors that IsTransient accepts
  // are slept over. A nonzero MaxTolerated from the caller is kept, so 1 stays 1.
  cfg.Tolerate = [](const base::Error& e) { return IsTransient(e); };
  if (cfg.MaxTolerated == 0) cfg.MaxTolerated = 5;
  return cfg;
}

// Builds the Outcome the polling loop expects. Pending and done verdicts that carry no payload
// rely on the defaults: a default-built value and an empty reason.
template <class T>
base::Result<wait::Outcome<T>> Verdict(wait::Verdict v, T value = T{}, std::string reason = "") {
  wait::Outcome<T> r;
  r.Verdict = v;
  r.Value = std::move(value);
  r.Reason = std::move(reason);
  return r;
}

}  // namespace

// A single static instance, so callers can recognise it with ==, as the tests do.
const base::Error& ErrTaskVanished() {
  static const base::Error e = base::Error::New("the task record vanished from the queue");
  return e;
}

// Uses the task's error code only when it is present and nonempty, otherwise "operation_failed".
// For example, code "disk_full" on task "t-1" gives "...(disk_full); task ID t-1 - quote it in
// support requests".
std::string taskReason(const klapi::Task& task) {
  std::string code = "operation_failed";
  if (task.Error && task.Error->Code && !task.Error->Code->empty()) code = *task.Error->Code;
  return "the platform could not complete the operation (" + code + "); task ID " + task.Id +
         " - quote it in support requests";
}

base::Error Client::WaitTask(const base::Context& ctx, const std::optional<klapi::Task>& task, wait::Config cfg) {
  // With no task, or a task without an id, there is nothing to poll, so this returns success
  // without sending a request.
  if (!task || task->Id.empty()) return base::Error();
  // An already-terminal task is decided locally with no request: success only for "succeeded", and
  // a FailedError for any other terminal status.
  if (task->IsTerminal) {
    if (task->Status.str() == "succeeded") return base::Error();
    return base::Error::FromDetail(std::make_shared<wait::FailedError>(taskReason(*task)));
  }
  // 404s since the last successful read; four of them mean the record is gone.
  int notFound = 0;
  // The probe sets this and then ends the loop with VerdictDone, so the distinct vanished error
  // can be returned after the loop finishes.
  bool vanished = false;
  const std::string id = task->Id;
  // Captures notFound and vanished by reference; the probe runs only inside wait::For below, so
  // both outlive every call to it.
  wait::Probe<klapi::Task> probe = [&](const base::Context& c) -> base::Result<wait::Outcome<klapi::Task>> {
    auto t = TaskGet(c, id);
    if (!t.ok()) {
      // A non-404 error goes back to the loop, which sleeps over it if it is transient. It leaves
      // notFound untouched, so the sequence 404, transient, 404, 404, 404 still vanishes.
      if (!IsNotFound(t.error())) return t.error();
      // Pre-increment: the first three consecutive 404s stay pending, and the fourth ends the
      // wait.
      if (++notFound < 4) return Verdict<klapi::Task>(wait::VerdictPending);
      vanished = true;
      return Verdict<klapi::Task>(wait::VerdictDone);
    }
    // Any successful read resets the count, so 404s separated by a good read never add up to four.
    notFound = 0;
    if (!t->IsTerminal) return Verdict<klapi::Task>(wait::VerdictPending, *t);
    if (t->Status.str() == "succeeded") return Verdict<klapi::Task>(wait::VerdictDone, *t);
    std::string reason = taskReason(*t);
    return Verdict<klapi::Task>(wait::VerdictFailed, std::move(*t), std::move(reason));
  };
  // Tolerant is applied here, so the caller's own Tolerate predicate never takes effect.
  if (auto last = wait::For<klapi::Task>(ctx, Tolerant(std::move(cfg)), probe, waitEnv_); !last.ok()) {
    return last.error();
  }
  return vanished ? ErrTaskVanished() : base::Error();
}

base::Result<klapi::Server> Client::WaitServerSettled(const base::Context& ctx, int64_t id, wait::Config cfg) {
  cfg = Tolerant(std::move(cfg));
  // The first probe runs at once, whatever InitialDelay the caller set; the test sees sleeps of
  // 0s, then 2s.
  cfg.InitialDelay = Duration(0);
  wait::Probe<klapi::Server> probe = [&](const base::Context& c) -> base::Result<wait::Outcome<klapi::Server>> {
    auto s = ServerGet(c, id);
    if (!s.ok()) return s.error();
    const bool busy = Busy(*s);
    // Any status outside the busy set, including "error", ends the wait and returns the server as
    // read.
    return Verdict<klapi::Server>(busy ? wait::VerdictPending : wait::VerdictDone, std::move(*s));
  };
  return wait::For<klapi::Server>(ctx, cfg, probe, waitEnv_);
}

base::Result<klapi::Server> Client::WaitServerPower(const base::Context& ctx, int64_t id, bool on, wait::Config cfg) {
  wait::Probe<klapi::Server> probe = [&](const base::Context& c) -> base::Result<wait::Outcome<klapi::Server>> {
    auto s = ServerGet(c, id);
    if (!s.ok()) return s.error();
    // Power is checked first, so a server already in the wanted power state with status "error"
    // counts as done, not failed.
    if (s->Power == on && !Busy(*s)) return Verdict<klapi::Server>(wait::VerdictDone, std::move(*s));
    // Reached only when the power differs or the server is busy. Because "error" is not a busy
    // status, this fails the wait at once instead of polling on.
    if (s->Status.str() == "error") {
      return Verdict<klapi::Server>(wait::VerdictFailed, std::move(*s), "the server status is error");
    }
    return Verdict<klapi::Server>(wait::VerdictPending, std::move(*s));
  };
  return wait::For<klapi::Server>(ctx, Tolerant(std::move(cfg)), probe, waitEnv_);
}

base::Error Client::WaitServerGone(const base::Context& ctx, int64_t id, wait::Config cfg) {
  wait::Probe<bool> probe = [&](const base::Context& c) -> base::Result<wait::Outcome<bool>> {
    auto s = ServerGet(c, id);
    // Checked before ok(). Only a 404 carrying the code "server_not_found" counts as gone; another
    // not-found code, such as "not_found", is returned as an error.
    if (Gone(s.error(), "server_not_found")) return Verdict<bool>(wait::VerdictDone);
    if (!s.ok()) return s.error();
    return Verdict<bool>(wait::VerdictPending);
  };
  // The bool payload is discarded; only the error matters to callers.
  return wait::For<bool>(ctx, Tolerant(std::move(cfg)), probe, waitEnv_).error();
}

base::Error Client::WaitIpsDetached(const base::Context& ctx, const std::vector<int64_t>& ids,
                                    const wait::Config& cfg) {
  // An empty id list returns success without sending any request.
  if (ids.empty()) return base::Error();
  // Each pass reads the addresses in order and stops at the first one still attached, so later ids
  // are read again on the next pass. An address reported as "ip_not_found" counts as detached.
  wait::Probe<bool> probe = [&](const base::Context& c) -> base::Result<wait::Outcome<bool>> {
    for (int64_t id : ids) {
      auto ip = IpGet(c, id);
      if (Gone(ip.error(), "ip_not_found")) continue;
      if (!ip.ok()) return ip.error();
      if (ip->ServerId.has_value()) return Verdict<bool>(wait::VerdictPending);
    }
    return Verdict<bool>(wait::VerdictDone);
  };
  // The caller's config is used as given, without Tolerant, so a transient error ends the wait
  // unless the caller set its own Tolerate.
  return wait::For<bool>(ctx, cfg, probe, waitEnv_).error();
}

base::Result<std::optional<klapi::Server>> Client::FindServerByName(const base::Context& ctx, const std::string& name,
                                                                    const IDSet* exclude) {
  auto list = ServerList(ctx);
  if (!list.ok()) return list.error();
  // A failed list is returned unchanged; which server is picked among several with the same name
  // is left to ops::FirstNamed.
  return ops::FirstNamed(*list, name, exclude);
}

}  // namespace klclient
