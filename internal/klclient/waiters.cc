// Waiting for tasks and server states with the polling loop.
#include <set>
#include <string>

#include "internal/klclient/client.h"

namespace klclient {
namespace {

// The statuses of a server in transition. "error" is not one of them.
const std::set<std::string, std::less<>>& busyStatuses() {
  static const std::set<std::string, std::less<>> s = {"starting", "stopping", "shutdown", "rebooting", "resetting",
                                                       "reset",    "creating", "rebuild",  "removing",  "resize",
                                                       "updating", "backup",   "templating", "rollback"};
  return s;
}

bool Busy(const klapi::Server& s) { return busyStatuses().count(s.Status.str()) > 0; }

// The client's waiters sleep over transient answers: up to 5 in a row unless
// the caller chose a count.
wait::Config Tolerant(wait::Config cfg) {
  cfg.Tolerate = [](const base::Error& e) { return IsTransient(e); };
  if (cfg.MaxTolerated == 0) cfg.MaxTolerated = 5;
  return cfg;
}

template <class T>
std::pair<wait::Result<T>, base::Error> Verdict(wait::Verdict v, T value = T{}, std::string reason = "") {
  wait::Result<T> r;
  r.Verdict = v;
  r.Value = std::move(value);
  r.Reason = std::move(reason);
  return {std::move(r), base::Error()};
}

template <class T>
std::pair<wait::Result<T>, base::Error> Failure(const base::Error& err) {
  return {wait::Result<T>{}, err};
}

}  // namespace

const base::Error& ErrTaskVanished() {
  static const base::Error e = base::Error::New("the task record vanished from the queue");
  return e;
}

std::string taskReason(const klapi::Task& task) {
  std::string code = "operation_failed";
  if (task.Error && task.Error->Code && !task.Error->Code->empty()) code = *task.Error->Code;
  return "the platform could not complete the operation (" + code + "); task ID " + task.Id +
         " - quote it in support requests";
}

base::Error Client::WaitTask(const base::Context& ctx, const std::optional<klapi::Task>& task, wait::Config cfg) {
  if (!task || task->Id.empty()) return base::Error();
  if (task->IsTerminal) {
    if (task->Status.str() == "succeeded") return base::Error();
    return base::Error::FromDetail(std::make_shared<wait::FailedError>(taskReason(*task)));
  }
  // 404s since the last successful read; four of them mean the record is gone.
  int notFound = 0;
  bool vanished = false;
  const std::string id = task->Id;
  wait::Probe<klapi::Task> probe = [&](const base::Context& c) -> std::pair<wait::Result<klapi::Task>, base::Error> {
    auto [t, err] = TaskGet(c, id);
    if (!err.ok()) {
      if (!IsNotFound(err)) return Failure<klapi::Task>(err);
      if (++notFound < 4) return Verdict<klapi::Task>(wait::VerdictPending);
      vanished = true;
      return Verdict<klapi::Task>(wait::VerdictDone);
    }
    notFound = 0;
    if (!t.IsTerminal) return Verdict<klapi::Task>(wait::VerdictPending, t);
    if (t.Status.str() == "succeeded") return Verdict<klapi::Task>(wait::VerdictDone, t);
    std::string reason = taskReason(t);
    return Verdict<klapi::Task>(wait::VerdictFailed, std::move(t), std::move(reason));
  };
  auto [last, err] = wait::For<klapi::Task>(ctx, Tolerant(std::move(cfg)), probe, waitEnv_);
  if (!err.ok()) return err;
  return vanished ? ErrTaskVanished() : base::Error();
}

std::pair<klapi::Server, base::Error> Client::WaitServerSettled(const base::Context& ctx, int64_t id,
                                                                wait::Config cfg) {
  cfg = Tolerant(std::move(cfg));
  cfg.InitialDelay = Duration(0);
  wait::Probe<klapi::Server> probe = [&](const base::Context& c) -> std::pair<wait::Result<klapi::Server>, base::Error> {
    auto [s, err] = ServerGet(c, id);
    if (!err.ok()) return Failure<klapi::Server>(err);
    bool busy = Busy(s);
    return Verdict<klapi::Server>(busy ? wait::VerdictPending : wait::VerdictDone, std::move(s));
  };
  return wait::For<klapi::Server>(ctx, cfg, probe, waitEnv_);
}

std::pair<klapi::Server, base::Error> Client::WaitServerPower(const base::Context& ctx, int64_t id, bool on,
                                                              wait::Config cfg) {
  wait::Probe<klapi::Server> probe = [&](const base::Context& c) -> std::pair<wait::Result<klapi::Server>, base::Error> {
    auto [s, err] = ServerGet(c, id);
    if (!err.ok()) return Failure<klapi::Server>(err);
    if (s.Power == on && !Busy(s)) return Verdict<klapi::Server>(wait::VerdictDone, std::move(s));
    if (s.Status.str() == "error") {
      return Verdict<klapi::Server>(wait::VerdictFailed, std::move(s), "the server status is error");
    }
    return Verdict<klapi::Server>(wait::VerdictPending, std::move(s));
  };
  return wait::For<klapi::Server>(ctx, Tolerant(std::move(cfg)), probe, waitEnv_);
}

base::Error Client::WaitServerGone(const base::Context& ctx, int64_t id, wait::Config cfg) {
  wait::Probe<bool> probe = [&](const base::Context& c) -> std::pair<wait::Result<bool>, base::Error> {
    auto [s, err] = ServerGet(c, id);
    if (Gone(err, "server_not_found")) return Verdict<bool>(wait::VerdictDone);
    if (!err.ok()) return Failure<bool>(err);
    return Verdict<bool>(wait::VerdictPending);
  };
  return wait::For<bool>(ctx, Tolerant(std::move(cfg)), probe, waitEnv_).second;
}

base::Error Client::WaitIpsDetached(const base::Context& ctx, const std::vector<int64_t>& ids,
                                    const wait::Config& cfg) {
  if (ids.empty()) return base::Error();
  wait::Probe<bool> probe = [&](const base::Context& c) -> std::pair<wait::Result<bool>, base::Error> {
    for (int64_t id : ids) {
      auto [ip, err] = IpGet(c, id);
      if (Gone(err, "ip_not_found")) continue;
      if (!err.ok()) return Failure<bool>(err);
      if (ip.ServerId.has_value()) return Verdict<bool>(wait::VerdictPending);
    }
    return Verdict<bool>(wait::VerdictDone);
  };
  return wait::For<bool>(ctx, cfg, probe, waitEnv_).second;
}

std::pair<std::optional<klapi::Server>, base::Error> Client::FindServerByName(const base::Context& ctx,
                                                                              const std::string& name,
                                                                              const IDSet* exclude) {
  auto [list, err] = ServerList(ctx);
  if (!err.ok()) return {std::nullopt, err};
  for (auto& s : list) {
    if (s.Name == name && (exclude == nullptr || exclude->count(s.Id) == 0)) return {std::move(s), base::Error()};
  }
  return {std::nullopt, base::Error()};
}

}  // namespace klclient
