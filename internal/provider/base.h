// The common layer of every resource and data source: the base that receives
// the shared API client, the rewrite of diagnostics after a stop request, the
// error for a project that has become unavailable, the process-wide lock per
// server and counter per one-per-project resource type, and the provider's
// polling configuration for platform waits.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/klapi/records.h"
#include "internal/klclient/client.h"
#include "internal/klclient/wait.h"
#include "tfplugin/framework/datasource.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"

namespace provider {

using ClientPtr = std::shared_ptr<klclient::Client>;

// The private-state key set by imports: the four bytes "true" (JSON true).
inline constexpr std::string_view kAdoptedKey = "adopted";
inline constexpr std::string_view kAdoptedValue = "true";

// Takes the client from the provider data. No data (the provider is not
// configured yet, as during validation) is normal and adds nothing; data of
// another kind is a provider bug and adds "Internal provider error".
std::pair<ClientPtr, bool> configureClient(const std::any& providerData, framework::Diagnostics& diags);

// Adds the error of an operation that needs the platform but has no client:
// the provider's configuration did not run or failed. Returns true when the
// client is there.
bool requireClient(const ClientPtr& client, framework::Diagnostics& diags);

// The one-field base of every resource: the shared client.
class baseResource : public framework::Resource {
 public:
  void Configure(const framework::ResourceConfigureRequest& req, framework::ResourceConfigureResponse& resp) override;

 protected:
  ClientPtr client;
};

class baseDataSource : public framework::DataSource {
 public:
  void Configure(const framework::DataSourceConfigureRequest& req,
                 framework::DataSourceConfigureResponse& resp) override;

 protected:
  ClientPtr client;
};

// After a stop request (a cancelled context, never a deadline) rewrites every
// error as "Terraform was interrupted before the platform finished", keeping
// warnings and dropping duplicates. Does nothing without errors.
void explainInterrupt(const base::Context& ctx, framework::Diagnostics& diags);

// Runs explainInterrupt when the operation returns. Declare it first in the
// operation so that it runs after every other scoped step.
class interruptExplainer {
 public:
  interruptExplainer(const base::Context& ctx, framework::Diagnostics& diags) : ctx_(ctx), diags_(diags) {}
  ~interruptExplainer() { explainInterrupt(ctx_, diags_); }
  interruptExplainer(const interruptExplainer&) = delete;
  interruptExplainer& operator=(const interruptExplainer&) = delete;

 private:
  base::Context ctx_;
  framework::Diagnostics& diags_;
};

// The error for a 404 with the plain code not_found: the whole project is
// unavailable (or the token belongs to another product). The caller keeps
// the resource in state.
void serviceGoneDiag(framework::Diagnostics& diags, const base::Error& err);

// Takes the process-wide lock of one server and holds it until the returned
// lock is released (or destroyed). It waits as long as it takes, whatever the
// operation's context, and is not reentrant.
[[nodiscard]] std::unique_lock<std::mutex> lockServer(int64_t serverID);

// Counts the applies of a one-per-project resource type in this process:
// 1 on the first call for a key.
int32_t noteProjectSingleton(std::string_view key);

// The provider's polling configuration: no time-out of its own, 2 s to 30 s
// by a factor of 1.5, a first delay of 3 s, nothing tolerated unless the
// waiter supplies its own test (at most 5 in a row), and a debug line every
// fifth attempt.
klclient::wait::Config waitCfg(const base::Context& ctx);

// How often and how far apart ipGetInsisting reads an address; every caller
// passes these (tests shorten them).
inline int ipGetAttempts = 6;
inline base::Duration ipGetDelay = std::chrono::seconds(5);

// Reads a public address that may be briefly invisible while an attachment
// is in progress: while the platform answers 404 ip_not_found it asks again
// after `pause`, at most `attempts` reads in all. Any other answer returns at
// once; a context that ends during a pause returns the context's error.
std::pair<std::optional<klapi::Ip>, base::Error> ipGetInsisting(const base::Context& ctx, klclient::Client& client,
                                                                 int64_t ipID, int attempts, base::Duration pause);

}  // namespace provider
