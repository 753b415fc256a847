/*
 * Shared helpers for the provider's resources and data sources. Configure passes provider data
 * through configureClient and keeps the client only when it is a non-null ClientPtr; requireClient
 * reports a missing client later, when one is needed. Other helpers turn diagnostics after a
 * cancel into an interrupt message, report a project the platform calls gone, hand out per-server
 * locks and per-key counters, build the default polling config, and read an IP address while
 * retrying its not-found answer. The lock and counter tables live in statics that are never freed,
 * so their entries stay valid until exit.
 */
#include "internal/provider/base.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <unordered_map>

#include "base/duration.h"
#include "base/log.h"
#include "internal/klclient/problem.h"

namespace provider {

namespace {

// Falls back to the mangled name when demangling fails; std::free releases the buffer that
// __cxa_demangle allocates.
std::string TypeName(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(t.name());
}

}  // namespace

std::pair<ClientPtr, bool> configureClient(const std::any& providerData, framework::Diagnostics& diags) {
  // Empty provider data gives false with no diagnostic, so Configure leaves the client as it was.
  if (!providerData.has_value()) return {nullptr, false};
  // A ClientPtr that holds null falls through to the error, just like a value of another type.
  if (const auto* c = std::any_cast<ClientPtr>(&providerData); c != nullptr && *c != nullptr) return {*c, true};
  diags.AddError("Internal provider error", "The resource was given " + TypeName(providerData.type()) +
                                                " instead of the API client. This is a provider bug - please report it.");
  return {nullptr, false};
}

bool requireClient(const ClientPtr& client, framework::Diagnostics& diags) {
  if (client != nullptr) return true;
  diags.AddError("The provider is not configured",
                 "There is no API client to call the platform with: the provider's configuration has not run or "
                 "did not succeed. Check the provider block and the KALVORA_TOKEN, KALVORA_ENDPOINT and "
                 "KALVORA_PROJECT_ID environment variables, then run the command again.");
  return false;
}

void baseResource::Configure(const framework::ResourceConfigureRequest& req,
                             framework::ResourceConfigureResponse& resp) {
  if (auto [c, ok] = configureClient(req.provider_data, resp.diagnostics); ok) client = std::move(c);
}

void baseDataSource::Configure(const framework::DataSourceConfigureRequest& req,
                               framework::DataSourceConfigureResponse& resp) {
  if (auto [c, ok] = configureClient(req.provider_data, resp.diagnostics); ok) client = std::move(c);
}

void explainInterrupt(const base::Context& ctx, framework::Diagnostics& diags) {
  const base::Error err = ctx.Err();
  // A deadline is the operation's own time-out and is reported as it is.
  if (err.ok() || !err.Is(base::Cancelled())) return;
  // Nothing is rewritten without an error. Each error is replaced by the interrupt message, which
  // keeps the original summary and detail after "Interrupted step:"; warnings pass through
  // unchanged.
  if (!diags.HasError()) return;
  framework::Diagnostics rewritten;
  for (const auto& d : diags) {
    if (d.severity != framework::Severity::kError) {
      rewritten.Append(d);
      continue;
    }
    framework::Diagnostic e;
    e.severity = framework::Severity::kError;
    e.summary = "Terraform was interrupted before the platform finished";
    e.detail =
        "The run was stopped (Ctrl-C or a stop signal) while the provider was waiting for the platform - this is "
        "not a platform failure. Whatever the platform had already accepted it finishes on its own.\nRun terraform "
        "plan when you are ready: it reads the real state and shows what is left to do.\n\nInterrupted step: " +
        d.summary + "\n" + d.detail;
    rewritten.Append(std::move(e));
  }
  diags = std::move(rewritten);
}

void serviceGoneDiag(framework::Diagnostics& diags, const base::Error& err) {
  // A product mismatch gets its own message; every other error is reported as the whole project
  // being unavailable, and neither path removes resources from state.
  if (klclient::ProductMismatch(err)) {
    diags.AddError("The token belongs to a project of another product",
                   "Resources are NOT removed from state: the platform did not report them gone, it refused the "
                   "token of this provider configuration for them.\n\n" +
                       err.Message());
    return;
  }
  diags.AddError("The project is unavailable",
                 "The platform reports the whole project as not found, rather than this resource. This happens when "
                 "the project is closed, cancelled or flagged as fraudulent, and also when the token was issued for "
                 "a different project.\n\nResources are NOT removed from state: they may still be alive, and losing "
                 "their record is more dangerous than stopping.\n\n" +
                     err.Message());
}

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

// Finds or creates the server's mutex under the table lock, then locks it only after the table
// lock is released, so a wait on one server never blocks lookups for other servers.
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

// Returns how many times this key has been noted in the process, counting from 1: the first call
// returns 1 and the second returns 2.
int32_t noteProjectSingleton(std::string_view key) {
  std::atomic<int32_t>* c;
  {
    auto& t = singletonCounters();
    std::lock_guard<std::mutex> l(t.mu);
    auto& slot = t.counters[std::string(key)];
    if (!slot) slot = std::make_unique<std::atomic<int32_t>>(0);
    c = slot.get();
  }
  // fetch_add returns the value before the increment, hence the + 1.
  return c->fetch_add(1) + 1;
}

klclient::wait::Config waitCfg(const base::Context& /*ctx: the log sink is process-wide*/) {
  using std::chrono::seconds;
  klclient::wait::Config cfg;
  cfg.Timeout = base::Duration(0);
  cfg.MinInterval = seconds(2);
  cfg.MaxInterval = seconds(30);
  cfg.Multiplier = 1.5;
  cfg.InitialDelay = seconds(3);
  cfg.MaxTolerated = 5;
  cfg.OnAttempt = [](int64_t attempt, base::Duration elapsed) {
    // Logs only every fifth attempt (5, 10, ...), at debug level.
    if (attempt % 5 != 0) return;
    // Rounded to the nearest second, half away from zero, as a duration text.
    const auto rounded = std::chrono::duration_cast<seconds>(elapsed + std::chrono::milliseconds(500));
    base::LogDebug("waiting for the platform",
                   {{"attempt", attempt}, {"elapsed", base::FormatDuration(rounded)}});
  };
  return cfg;
}

std::pair<std::optional<klapi::Ip>, base::Error> ipGetInsisting(const base::Context& ctx, klclient::Client& client,
                                                                 int64_t ipID, int attempts, base::Duration pause) {
  // reads counts from 1, so attempts is the total number of reads: 3 allows two pauses, and a
  // value of 1 or less allows a single read.
  for (int64_t reads = 1;; reads++) {
    auto [ip, err] = client.IpGet(ctx, ipID);
    if (err.ok()) return {std::move(ip), base::Error()};
    // Only "ip_not_found" is asked again; any other error, or the last allowed not-found, is
    // returned.
    if (!klclient::Gone(err, "ip_not_found") || reads >= attempts) return {std::nullopt, err};
    base::LogDebug("address not found, but it may have hit the attachment window - asking again",
                   {{"ip", ipID}, {"attempt", reads}});
    // Sleeps on the real clock rather than the client's, and stops early with the context's error
    // if the context ends.
    if (auto serr = base::RealClock()->Sleep(ctx, pause); !serr.ok()) return {std::nullopt, serr};
  }
}

}  // namespace provider
