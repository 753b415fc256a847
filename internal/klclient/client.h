// klclient::Client: the one API client of a configured provider, shared by
// every resource and data source and safe for concurrent use. It stamps the
// authorization, accept, user-agent and project headers on every request,
// sends each call through the retry loop with back-off, idempotency keys and
// the client-side rate limiter, turns answers into envelopes or APIErrors,
// and keeps the per-run registries and once-caches.
//
// Lock order inside one client: a once-cache lock, then the product lock,
// then the limiter lock, never the other way; the registry locks are taken
// alone. Cache and product locks are held across their HTTP calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/random.h"
#include "internal/klapi/http.h"
#include "internal/klclient/call.h"
#include "internal/klclient/limiter.h"
#include "internal/klclient/ours.h"
#include "internal/klclient/problem.h"
#include "internal/klclient/types.h"
#include "internal/wait/wait.h"

namespace klclient {

// The public endpoint used when the provider configures none.
inline constexpr const char* kDefaultBaseURL = "https://api.kalvora.cloud/v1";
// The fixed prefix every platform token begins with.
inline constexpr const char* kTokenPrefix = "kvt_";
// The overall time-out of one HTTP exchange, answer body included.
inline constexpr Duration kHTTPTimeout = std::chrono::seconds(60);
// The largest answer body read; longer ones are cut silently.
inline constexpr size_t kMaxBody = 8 << 20;

// The network reads ask the platform to skip counting the servers.
extern const std::optional<std::string> skipVmCountList;
extern const std::optional<std::string> skipVmCountGet;

class Client;
using Option = std::function<void(Client&)>;

// Sets the project sent in Kalvora-Project when id > 0.
Option WithProject(int64_t id);
// Test and wiring seams: the HTTP sender, the clock and the random source.
Option WithHTTPDoer(std::shared_ptr<klapi::HttpRequestDoer> doer);
Option WithClock(std::shared_ptr<const base::Clock> clock);
Option WithRandom(std::shared_ptr<const base::Random> random);

// The production HTTP sender (libcurl).
std::shared_ptr<klapi::HttpRequestDoer> defaultHTTPDoer();

// Builds the client; fails only on an empty token.
std::pair<std::shared_ptr<Client>, base::Error> New(std::string baseURL, std::string token, std::string userAgent,
                                                    std::vector<Option> opts = {});

class Client {
  struct Passkey {};

 public:
  explicit Client(Passkey);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int64_t Project() const { return project_; }
  const std::string& BaseURL() const { return baseURL_; }

  // --- registries ---
  IDSet ServersCreatedHere() const { return mine_.servers(); }
  IDSet IPsAllocatedHere() const { return mine_.ips(); }
  bool WaitIPAllocationsIdle(const base::Context& ctx) const { return waitIdle(mine_, ctx, *clock_); }
  void NoteDescribedIP(int64_t id) { seen_.noteIP(id); }
  bool DescribedIP(int64_t id) const { return seen_.ip(id); }
  void NoteServerDestroyed(int64_t id) { seen_.noteServerGone(id); }
  bool ServerDestroyedHere(int64_t id) const { return seen_.serverGone(id); }

  // --- account projects and their keys (account key; no project header) ---
  std::pair<std::vector<AccountProject>, base::Error> AccountProjectList(const base::Context& ctx,
                                                                         const std::string& label);
  std::pair<AccountProject, base::Error> AccountProjectGet(const base::Context& ctx, int64_t id);
  // Fails when the answer names no project id above 0.
  std::pair<AccountProject, base::Error> AccountProjectCreate(const base::Context& ctx, const std::string& name,
                                                              const std::optional<std::vector<std::string>>& labels);
  std::pair<AccountProject, base::Error> AccountProjectUpdate(const base::Context& ctx, int64_t id,
                                                              const std::optional<std::string>& name,
                                                              const std::optional<std::vector<std::string>>& labels);
  base::Error AccountProjectDelete(const base::Context& ctx, int64_t id);
  std::pair<std::vector<ProjectToken>, base::Error> ProjectTokenList(const base::Context& ctx, int64_t project);
  // Fails when the answer has no key id above 0 or no secret.
  std::pair<ProjectToken, base::Error> ProjectTokenCreate(const base::Context& ctx, int64_t project,
                                                          const std::string& name, const std::string& scope,
                                                          std::optional<int64_t> expiresInDays);
  base::Error ProjectTokenRevoke(const base::Context& ctx, int64_t project, int64_t token);

  // --- the call loop ---
  // One call: admission, send, read, and either success, a resend after a
  // pause, or the final error with its hints.
  CallResult doCall(const base::Context& ctx, CallKind kind, const SendFn& send);
  // A write: one idempotency key for the call and all its resends.
  CallResult write(const base::Context& ctx, const KeyedSendFn& send);
  // "tf-" + 32 lowercase hex digits; empty when the random source fails.
  std::string NewIdempotencyKey() const;
  // Hand-built request below the base URL (the account-level calls).
  base::Error rawCall(const base::Context& ctx, const std::string& method, const std::string& path,
                      const std::map<std::string, std::vector<std::string>>* query,
                      const std::optional<std::string>& body, const std::optional<std::string>& key,
                      klapi::HttpResponse* resp);

  // Internals of the loop, exposed for their tests.
  Duration backoff(int attempt) const;
  Duration jitter(Duration n) const { return wait::Jitter(*random_, n); }
  std::pair<Duration, bool> retryAfter(CallKind kind, const APIError& err, int attempt,
                                       std::optional<base::SteadyTime>* inflightDeadline) const;
  limiter& rateLimiter() { return limit_; }
  const wait::Env& waitEnv() const { return waitEnv_; }

 private:
  friend std::pair<std::shared_ptr<Client>, base::Error> New(std::string, std::string, std::string,
                                                              std::vector<Option>);
  friend Option WithProject(int64_t);
  friend Option WithHTTPDoer(std::shared_ptr<klapi::HttpRequestDoer>);
  friend Option WithClock(std::shared_ptr<const base::Clock>);
  friend Option WithRandom(std::shared_ptr<const base::Random>);

  // The request editor: authorization, accept, user agent, project.
  base::Error editRequest(const base::Context& ctx, klapi::HttpRequest& req) const;
  void explainProduct(const base::Context& ctx, const std::string& url, APIError& err);
  void explainKey(const std::string& url, APIError& err) const;
  // The product of the token's project, looked up at most once with success.
  std::pair<std::string, bool> projectProduct(const base::Context& ctx);
  // Path of a request URL less the base path.
  std::string relativePath(const std::string& url) const;

  std::string baseURL_;
  int maxRetries_ = 4;
  std::function<base::Error(const base::Context&, Duration)> sleep_;
  std::shared_ptr<const base::Clock> clock_;
  std::shared_ptr<const base::Random> random_;
  wait::Env waitEnv_;
  limiter limit_;
  ours mine_;
  described seen_;
  struct productOnce {
    std::mutex mu;  // held during the whole lookup
    bool known = false;
    std::string value;
  } product_;
  int64_t project_ = 0;
  std::string basePath_;
  std::string token_;
  std::string userAgent_;
  std::string server_;  // base URL ending in "/"
  std::shared_ptr<klapi::HttpRequestDoer> doer_;
};

}  // namespace klclient
