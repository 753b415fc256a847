// klclient::Client: the one API client of a configured provider, shared by
// every resource and data source and safe for concurrent use. It stamps the
// authorization, accept, user-agent and project headers on every request,
// sends each call through its call loop (call_loop.h: retries with back-off,
// idempotency keys, the client-side rate limiter), turns answers into
// envelopes or APIErrors with their hints, and keeps the per-run registries
// and once-caches. Its public face is what resources call.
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
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/random.h"
#include "base/result.h"
#include "internal/klapi/client.h"
#include "internal/klapi/http.h"
#include "internal/klclient/editor.h"
#include "internal/klclient/ours.h"
#include "internal/klclient/problem.h"
#include "internal/klclient/types.h"
#include "internal/klclient/wait.h"

namespace klclient {

// The public endpoint used when the provider configures none.
inline constexpr const char* kDefaultBaseURL = "https://api.kalvora.cloud/v1";
// The fixed prefix every platform token begins with.
inline constexpr const char* kTokenPrefix = "kvt_";
// The overall time-out of one HTTP exchange, answer body included.
inline constexpr base::Duration kHTTPTimeout = std::chrono::seconds(60);

// The network reads ask the platform to skip counting the servers.
extern const std::optional<std::string> skipVmCountList;
extern const std::optional<std::string> skipVmCountGet;

// The error of a task whose record vanished; callers treat it as finished.
const base::Error& ErrTaskVanished();
// "the platform could not complete the operation (<code>); task ID <id> - ..."
std::string taskReason(const klapi::Task& task);

// The JSON body of router rule and forward writes: sorted keys, null kept.
base::Result<std::string> encodeRouterFields(const RouterFields& fields);

class CallLoop;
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
base::Result<std::shared_ptr<Client>> New(std::string baseURL, std::string token, std::string userAgent,
                                          std::vector<Option> opts = {});

class Client {
  struct Passkey {};

 public:
  explicit Client(Passkey);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int64_t Project() const { return stamp_.project; }
  const std::string& BaseURL() const { return baseURL_; }

  // --- registries ---
  IDSet ServersCreatedHere() const { return mine_.servers(); }
  IDSet IPsAllocatedHere() const { return mine_.ips(); }
  bool WaitIPAllocationsIdle(const base::Context& ctx) const { return waitIdle(mine_, ctx, *clock_); }
  void NoteDescribedIP(int64_t id) { seen_.noteIP(id); }
  bool DescribedIP(int64_t id) const { return seen_.ip(id); }
  void NoteServerDestroyed(int64_t id) { seen_.noteServerGone(id); }
  bool ServerDestroyedHere(int64_t id) const { return seen_.serverGone(id); }

  // --- typed operations ---
  // Each returns the record of the answer's `data` (or the whole envelope
  // where the caller needs its task or saved flag) and an error; with an
  // error the other results are empty. Writes carry one idempotency key per
  // call on every resend.

  // Servers, actions, tags, tasks.
  base::Result<klapi::Server> ServerGet(const base::Context& ctx, int64_t id);
  base::Result<std::vector<klapi::Server>> ServerList(const base::Context& ctx);
  // With `key`, the call's idempotency key lands there, failures included.
  base::Result<Envelope<klapi::Server>> ServerCreate(const base::Context& ctx,
                                                     const klapi::ServerCreateJSONRequestBody& body,
                                                     std::string* key = nullptr);
  // Always sends release_ips.
  base::Result<Envelope<klapi::ServerDeleted>> ServerDelete(const base::Context& ctx, int64_t id, bool releaseIPs);
  base::Result<Envelope<klapi::Server>> ServerRename(const base::Context& ctx, int64_t id, const std::string& name);
  base::Result<Envelope<klapi::Server>> ServerResize(const base::Context& ctx, int64_t id, int64_t cores,
                                                     int64_t memoryMB);
  base::Result<Envelope<klapi::Server>> ServerSetPlan(const base::Context& ctx, int64_t id, int64_t planID);
  base::Result<Envelope<klapi::Server>> ServerExtendDisk(const base::Context& ctx, int64_t id, int64_t diskGB);
  // "reset", "reboot", "power-on", "shutdown" or "power-off"; others fail unsent.
  base::Result<Envelope<RawJSON>> ServerPower(const base::Context& ctx, int64_t id, const PowerAction& action);
  base::Error ServerTagAdd(const base::Context& ctx, int64_t id, const std::string& tag);
  base::Error ServerTagRemove(const base::Context& ctx, int64_t id, const std::string& tag);
  base::Result<klapi::Task> TaskGet(const base::Context& ctx, const std::string& id);

  // Catalogue, SSH keys, backup policies, the current project.
  base::Result<klapi::BackupPolicy> BackupPolicyGet(const base::Context& ctx, int64_t server);
  base::Result<klapi::BackupPolicy> BackupPolicySet(
      const base::Context& ctx, int64_t server, bool enabled,
      const std::optional<std::vector<klapi::ServerBackupPolicySetJSONBodyDays>>& days, std::optional<int64_t> hour,
      std::optional<int64_t> minute, const std::optional<std::vector<std::string>>& times);
  base::Result<klapi::ProjectBackupPolicy> ProjectBackupPolicyGet(const base::Context& ctx);
  base::Result<klapi::ProjectBackupPolicy> ProjectBackupPolicySet(const base::Context& ctx, bool enabled);
  base::Result<std::vector<klapi::ServerType>> ServerTypeList(const base::Context& ctx);
  base::Result<std::vector<klapi::Image>> ImageList(const base::Context& ctx, int64_t serverType);
  base::Result<klapi::Pricing> PricingGet(const base::Context& ctx, int64_t serverType);
  base::Result<klapi::ServerTypeHosts> HostList(const base::Context& ctx, int64_t serverType, const HostOrder& order);
  base::Result<klapi::Project> ProjectGet(const base::Context& ctx);
  base::Result<klapi::SshKey> SshKeyGet(const base::Context& ctx, int64_t id);
  base::Result<SshKeyAdded> SshKeyAdd(const base::Context& ctx, const std::string& name, const std::string& publicKey);
  base::Error SshKeyDelete(const base::Context& ctx, int64_t id);

  // Disks.
  base::Result<std::vector<klapi::Disk>> DiskList(const base::Context& ctx, int64_t server);
  base::Result<klapi::Disk> DiskGet(const base::Context& ctx, int64_t server, const std::string& disk);
  base::Result<Envelope<RawJSON>> DiskCreate(const base::Context& ctx, int64_t server, int64_t sizeGB);
  base::Result<Envelope<klapi::Disk>> DiskExtend(const base::Context& ctx, int64_t server, const std::string& disk,
                                                 int64_t sizeGB);
  base::Result<Envelope<klapi::DiskDeleted>> DiskDelete(const base::Context& ctx, int64_t server,
                                                        const std::string& disk);
  // The ids of every disk, the system disk included.
  base::Result<std::set<std::string>> DiskSlots(const base::Context& ctx, int64_t server);
  // Data disks not in `before` (may be null), sorted by id in byte order.
  base::Result<std::vector<klapi::Disk>> NewDiskSlots(const base::Context& ctx, int64_t server,
                                                      const std::set<std::string>* before);

  // Network interfaces.
  base::Result<klapi::NetworkInterface> NicGet(const base::Context& ctx, int64_t server, const std::string& nic);
  // LinkDown is not sent on create.
  base::Result<Envelope<klapi::NetworkInterface>> NicCreate(const base::Context& ctx, int64_t server,
                                                            const NicSpec& spec);
  base::Result<Envelope<klapi::NetworkInterface>> NicUpdate(const base::Context& ctx, int64_t server,
                                                            const std::string& nic, const NicSpec& spec);
  base::Result<Envelope<NicDeleted>> NicDelete(const base::Context& ctx, int64_t server, const std::string& nic);

  // Public addresses.
  base::Result<std::vector<klapi::Ip>> IpList(const base::Context& ctx);
  base::Result<klapi::Ip> IpGet(const base::Context& ctx, int64_t id);
  // Counted in flight for the whole call; the new id is recorded on success.
  base::Result<klapi::Ip> IpAllocate(const base::Context& ctx, int64_t serverType);
  base::Error IpRelease(const base::Context& ctx, int64_t id);

  // Server firewall.
  base::Result<klapi::Firewall> FirewallGet(const base::Context& ctx, int64_t server);
  base::Result<klapi::Firewall> FirewallSetAll(const base::Context& ctx, int64_t server, const FirewallSet& set);

  // Networks.
  base::Result<std::vector<klapi::Network>> NetworkList(const base::Context& ctx);
  base::Result<klapi::Network> NetworkGet(const base::Context& ctx, int64_t id);
  base::Result<Envelope<std::optional<klapi::Network>>> NetworkCreate(const base::Context& ctx, const std::string& name,
                                                                      const std::string& cidr);
  base::Result<Envelope<klapi::Network>> NetworkUpdate(const base::Context& ctx, int64_t id,
                                                       const std::optional<std::string>& name,
                                                       const std::optional<std::string>& cidr);
  base::Result<Envelope<klapi::Network>> NetworkDelete(const base::Context& ctx, int64_t id);
  base::Result<std::optional<klapi::Network>> FindNetworkByName(const base::Context& ctx, const std::string& name,
                                                                const IDSet* exclude);
  base::Result<IDSet> NetworkIDs(const base::Context& ctx);

  // Router firewall rules and port forwards (RouterFields as the body).
  base::Result<klapi::RouterFirewallRule> RouterFirewallRuleGet(const base::Context& ctx, int64_t router, int64_t rule);
  base::Result<Envelope<klapi::RouterFirewallRule>> RouterFirewallRuleCreate(const base::Context& ctx, int64_t router,
                                                                             const RouterFields& fields);
  base::Result<Envelope<klapi::RouterFirewallRule>> RouterFirewallRuleUpdate(const base::Context& ctx, int64_t router,
                                                                             int64_t rule, const RouterFields& fields);
  base::Result<Envelope<klapi::Deleted>> RouterFirewallRuleDelete(const base::Context& ctx, int64_t router,
                                                                  int64_t rule);
  base::Result<klapi::RouterPortForward> RouterPortForwardGet(const base::Context& ctx, int64_t router, int64_t rule);
  base::Result<Envelope<klapi::RouterPortForward>> RouterPortForwardCreate(const base::Context& ctx, int64_t router,
                                                                           const RouterFields& fields);
  base::Result<Envelope<klapi::RouterPortForward>> RouterPortForwardUpdate(const base::Context& ctx, int64_t router,
                                                                           int64_t rule, const RouterFields& fields);
  base::Result<Envelope<klapi::Deleted>> RouterPortForwardDelete(const base::Context& ctx, int64_t router,
                                                                 int64_t rule);

  // Router tunnels and their devices.
  base::Result<klapi::WireGuardTunnel> RouterWireguardGet(const base::Context& ctx, int64_t router);
  base::Result<Envelope<klapi::WireGuardTunnel>> RouterWireguardSet(const base::Context& ctx, int64_t router,
                                                                    bool enabled);
  base::Result<klapi::WireGuardDevice> RouterWireguardDeviceGet(const base::Context& ctx, int64_t router,
                                                                const std::string& device);
  base::Result<Envelope<klapi::WireGuardDeviceCreated>> RouterWireguardDeviceCreate(const base::Context& ctx,
                                                                                    int64_t router,
                                                                                    const std::string& name,
                                                                                    const std::string& publicKey);
  base::Result<Envelope<klapi::WireGuardDevice>> RouterWireguardDeviceRename(const base::Context& ctx, int64_t router,
                                                                             const std::string& device,
                                                                             const std::string& name);
  base::Result<Envelope<klapi::DeletedDevice>> RouterWireguardDeviceDelete(const base::Context& ctx, int64_t router,
                                                                           const std::string& device);
  base::Result<klapi::OpenVpnTunnel> RouterOpenvpnGet(const base::Context& ctx, int64_t router);
  base::Result<Envelope<klapi::OpenVpnTunnel>> RouterOpenvpnSet(const base::Context& ctx, int64_t router, bool enabled);
  base::Result<klapi::OpenVpnDevice> RouterOpenvpnDeviceGet(const base::Context& ctx, int64_t router,
                                                            const std::string& device);
  base::Result<Envelope<klapi::OpenVpnDeviceCreated>> RouterOpenvpnDeviceCreate(const base::Context& ctx,
                                                                                int64_t router,
                                                                                const std::string& name);
  base::Result<Envelope<klapi::OpenVpnDevice>> RouterOpenvpnDeviceRename(const base::Context& ctx, int64_t router,
                                                                         const std::string& device,
                                                                         const std::string& name);
  base::Result<Envelope<klapi::DeletedDevice>> RouterOpenvpnDeviceDelete(const base::Context& ctx, int64_t router,
                                                                         const std::string& device);

  // Object storage.
  base::Result<klapi::ObjectStorage> ObjectStorageGet(const base::Context& ctx);
  base::Result<klapi::ObjectStorage> ObjectStorageReserve(const base::Context& ctx, int64_t reservedTB);
  base::Result<std::vector<klapi::ObjectStorageBucket>> ObjectStorageBucketList(const base::Context& ctx);
  base::Result<klapi::ObjectStorageBucket> ObjectStorageBucketGet(const base::Context& ctx, const std::string& name);
  base::Result<klapi::ObjectStorageBucket> ObjectStorageBucketCreate(const base::Context& ctx, const std::string& name,
                                                                     bool objectLock);
  base::Error ObjectStorageBucketDelete(const base::Context& ctx, const std::string& name);
  base::Result<std::vector<klapi::ObjectStorageAccessKey>> ObjectStorageAccessKeyList(const base::Context& ctx);
  base::Result<klapi::ObjectStorageAccessKey> ObjectStorageAccessKeyGet(const base::Context& ctx,
                                                                        const std::string& id);
  base::Result<klapi::ObjectStorageAccessKeyWithSecret> ObjectStorageAccessKeyCreate(const base::Context& ctx);
  base::Error ObjectStorageAccessKeyDelete(const base::Context& ctx, const std::string& id);
  base::Result<klapi::ObjectStorageServiceAccount> ObjectStorageServiceAccountGet(const base::Context& ctx,
                                                                                  const std::string& name);
  base::Result<klapi::ObjectStorageServiceAccountCreated> ObjectStorageServiceAccountCreate(const base::Context& ctx,
                                                                                            const std::string& name,
                                                                                            const std::string& bucket,
                                                                                            const std::string& access);
  base::Error ObjectStorageServiceAccountDelete(const base::Context& ctx, const std::string& name);

  // --- waiters ---
  // No task or an empty id: success at once. A terminal task is judged
  // without a request. Four 404s since the last successful read give
  // ErrTaskVanished(); a failed task a wait::FailedError with taskReason.
  base::Error WaitTask(const base::Context& ctx, const std::optional<klapi::Task>& task, wait::Config cfg);
  // Polls at once (no first delay) until the status is no transition.
  base::Result<klapi::Server> WaitServerSettled(const base::Context& ctx, int64_t id, wait::Config cfg);
  // Done when power matches and the status is no transition; status "error"
  // otherwise fails with "the server status is error".
  base::Result<klapi::Server> WaitServerPower(const base::Context& ctx, int64_t id, bool on, wait::Config cfg);
  // Done on 404 server_not_found.
  base::Error WaitServerGone(const base::Context& ctx, int64_t id, wait::Config cfg);
  // Under the caller's config as given; 404 ip_not_found counts as detached.
  base::Error WaitIpsDetached(const base::Context& ctx, const std::vector<int64_t>& ids, const wait::Config& cfg);
  // The first listed server of exactly that name whose id is not excluded.
  base::Result<std::optional<klapi::Server>> FindServerByName(const base::Context& ctx, const std::string& name,
                                                              const IDSet* exclude);

  // --- once-caches: fetched once per client, failures kept too ---
  base::Result<std::vector<klapi::Server>> ServerListOnce(const base::Context& ctx);
  base::Result<std::vector<klapi::ServerType>> ServerTypeListOnce(const base::Context& ctx);
  base::Result<std::vector<klapi::Image>> ImageListOnce(const base::Context& ctx, int64_t serverType);
  base::Result<klapi::Pricing> PricingGetOnce(const base::Context& ctx, int64_t serverType);

  // --- account projects and their keys (account key; no project header) ---
  base::Result<std::vector<AccountProject>> AccountProjectList(const base::Context& ctx, const std::string& label);
  base::Result<AccountProject> AccountProjectGet(const base::Context& ctx, int64_t id);
  // Fails when the answer names no project id above 0.
  base::Result<AccountProject> AccountProjectCreate(const base::Context& ctx, const std::string& name,
                                                    const std::optional<std::vector<std::string>>& labels);
  base::Result<AccountProject> AccountProjectUpdate(const base::Context& ctx, int64_t id,
                                                    const std::optional<std::string>& name,
                                                    const std::optional<std::vector<std::string>>& labels);
  base::Error AccountProjectDelete(const base::Context& ctx, int64_t id);
  base::Result<std::vector<ProjectToken>> ProjectTokenList(const base::Context& ctx, int64_t project);
  // Fails when the answer has no key id above 0 or no secret.
  base::Result<ProjectToken> ProjectTokenCreate(const base::Context& ctx, int64_t project, const std::string& name,
                                                const std::string& scope, std::optional<int64_t> expiresInDays);
  base::Error ProjectTokenRevoke(const base::Context& ctx, int64_t project, int64_t token);

  // The clock and random source of the waits (and of the provider's pauses).
  const wait::Env& waitEnv() const { return waitEnv_; }

 private:
  friend base::Result<std::shared_ptr<Client>> New(std::string, std::string, std::string, std::vector<Option>);
  friend Option WithProject(int64_t);
  friend Option WithHTTPDoer(std::shared_ptr<klapi::HttpRequestDoer>);
  friend Option WithClock(std::shared_ptr<const base::Clock>);
  friend Option WithRandom(std::shared_ptr<const base::Random>);

  // The one write behind the rename, resize, plan and disk changes.
  base::Result<Envelope<klapi::Server>> serverUpdate(const base::Context& ctx, int64_t id,
                                                     const klapi::ServerUpdateJSONRequestBody& body);
  // The hints of a final error, run by the call loop.
  void explainProduct(const base::Context& ctx, const std::string& url, APIError& err);
  void explainKey(const std::string& url, APIError& err) const;
  // The product of the token's project, looked up at most once with success;
  // nothing when the lookup failed (an empty product after a definite refusal).
  std::optional<std::string> projectProduct(const base::Context& ctx);

  // Written only while New runs; read-only once the client is shared.
  std::string baseURL_;
  RequestStamp stamp_;
  std::shared_ptr<const base::Clock> clock_;
  std::shared_ptr<const base::Random> random_;
  wait::Env waitEnv_;
  std::shared_ptr<klapi::HttpRequestDoer> doer_;  // the 60 s sender around the real one
  std::unique_ptr<klapi::Client> api_;            // the raw client, with our editor and sender
  std::unique_ptr<CallLoop> loop_;                // every call of the typed operations

  ours mine_;
  described seen_;
  struct planServers {
    std::mutex mu;  // held during the fetch
    std::optional<base::Result<std::vector<klapi::Server>>> got;
  } planList_;
  struct planCatalog {
    std::mutex mu;  // one lock for the three caches, held during a fetch
    std::optional<base::Result<std::vector<klapi::ServerType>>> types;
    std::map<int64_t, base::Result<std::vector<klapi::Image>>> images;
    std::map<int64_t, base::Result<klapi::Pricing>> pricings;
  } catalog_;
  struct productOnce {
    std::mutex mu;  // held during the whole lookup
    bool known = false;
    std::string value;
  } product_;
};

}  // namespace klclient
