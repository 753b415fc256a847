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
std::pair<std::string, base::Error> encodeRouterFields(const RouterFields& fields);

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
std::pair<std::shared_ptr<Client>, base::Error> New(std::string baseURL, std::string token, std::string userAgent,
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
  std::pair<klapi::Server, base::Error> ServerGet(const base::Context& ctx, int64_t id);
  std::pair<std::vector<klapi::Server>, base::Error> ServerList(const base::Context& ctx);
  // Also returns the call's idempotency key, failures included.
  std::tuple<Envelope<klapi::Server>, std::string, base::Error> ServerCreate(
      const base::Context& ctx, const klapi::ServerCreateJSONRequestBody& body);
  // Always sends release_ips.
  std::pair<Envelope<klapi::ServerDeleted>, base::Error> ServerDelete(const base::Context& ctx, int64_t id,
                                                                      bool releaseIPs);
  std::pair<Envelope<klapi::Server>, base::Error> ServerRename(const base::Context& ctx, int64_t id,
                                                               const std::string& name);
  std::pair<Envelope<klapi::Server>, base::Error> ServerResize(const base::Context& ctx, int64_t id, int64_t cores,
                                                               int64_t memoryMB);
  std::pair<Envelope<klapi::Server>, base::Error> ServerSetPlan(const base::Context& ctx, int64_t id, int64_t planID);
  std::pair<Envelope<klapi::Server>, base::Error> ServerExtendDisk(const base::Context& ctx, int64_t id,
                                                                   int64_t diskGB);
  // "reset", "reboot", "power-on", "shutdown" or "power-off"; others fail unsent.
  std::pair<Envelope<RawJSON>, base::Error> ServerPower(const base::Context& ctx, int64_t id,
                                                        const PowerAction& action);
  base::Error ServerTagAdd(const base::Context& ctx, int64_t id, const std::string& tag);
  base::Error ServerTagRemove(const base::Context& ctx, int64_t id, const std::string& tag);
  std::pair<klapi::Task, base::Error> TaskGet(const base::Context& ctx, const std::string& id);

  // Catalogue, SSH keys, backup policies, the current project.
  std::pair<klapi::BackupPolicy, base::Error> BackupPolicyGet(const base::Context& ctx, int64_t server);
  std::pair<klapi::BackupPolicy, base::Error> BackupPolicySet(
      const base::Context& ctx, int64_t server, bool enabled,
      const std::optional<std::vector<klapi::ServerBackupPolicySetJSONBodyDays>>& days, std::optional<int64_t> hour,
      std::optional<int64_t> minute, const std::optional<std::vector<std::string>>& times);
  std::pair<klapi::ProjectBackupPolicy, base::Error> ProjectBackupPolicyGet(const base::Context& ctx);
  std::pair<klapi::ProjectBackupPolicy, base::Error> ProjectBackupPolicySet(const base::Context& ctx, bool enabled);
  std::pair<std::vector<klapi::ServerType>, base::Error> ServerTypeList(const base::Context& ctx);
  std::pair<std::vector<klapi::Image>, base::Error> ImageList(const base::Context& ctx, int64_t serverType);
  std::pair<klapi::Pricing, base::Error> PricingGet(const base::Context& ctx, int64_t serverType);
  std::pair<klapi::ServerTypeHosts, base::Error> HostList(const base::Context& ctx, int64_t serverType,
                                                          const HostOrder& order);
  std::pair<klapi::Project, base::Error> ProjectGet(const base::Context& ctx);
  std::pair<std::vector<klapi::SshKey>, base::Error> SshKeyList(const base::Context& ctx);
  std::pair<klapi::SshKey, base::Error> SshKeyGet(const base::Context& ctx, int64_t id);
  // created: the platform answered 201 (else it returned an existing key).
  std::tuple<klapi::SshKey, bool, base::Error> SshKeyAdd(const base::Context& ctx, const std::string& name,
                                                         const std::string& publicKey);
  base::Error SshKeyDelete(const base::Context& ctx, int64_t id);

  // Disks.
  std::pair<std::vector<klapi::Disk>, base::Error> DiskList(const base::Context& ctx, int64_t server);
  std::pair<klapi::Disk, base::Error> DiskGet(const base::Context& ctx, int64_t server, const std::string& disk);
  std::pair<Envelope<RawJSON>, base::Error> DiskCreate(const base::Context& ctx, int64_t server, int64_t sizeGB);
  std::pair<Envelope<klapi::Disk>, base::Error> DiskExtend(const base::Context& ctx, int64_t server,
                                                           const std::string& disk, int64_t sizeGB);
  std::pair<Envelope<klapi::DiskDeleted>, base::Error> DiskDelete(const base::Context& ctx, int64_t server,
                                                                  const std::string& disk);
  // The ids of every disk, the system disk included.
  std::pair<std::set<std::string>, base::Error> DiskSlots(const base::Context& ctx, int64_t server);
  // Data disks not in `before` (may be null), sorted by id in byte order.
  std::pair<std::vector<klapi::Disk>, base::Error> NewDiskSlots(const base::Context& ctx, int64_t server,
                                                                const std::set<std::string>* before);

  // Network interfaces.
  std::pair<std::vector<klapi::NetworkInterface>, base::Error> NicList(const base::Context& ctx, int64_t server);
  std::pair<klapi::NetworkInterface, base::Error> NicGet(const base::Context& ctx, int64_t server,
                                                         const std::string& nic);
  // LinkDown is not sent on create.
  std::pair<Envelope<klapi::NetworkInterface>, base::Error> NicCreate(const base::Context& ctx, int64_t server,
                                                                      const NicSpec& spec);
  std::pair<Envelope<klapi::NetworkInterface>, base::Error> NicUpdate(const base::Context& ctx, int64_t server,
                                                                      const std::string& nic, const NicSpec& spec);
  std::pair<Envelope<NicDeleted>, base::Error> NicDelete(const base::Context& ctx, int64_t server,
                                                         const std::string& nic);

  // Public addresses.
  std::pair<std::vector<klapi::Ip>, base::Error> IpList(const base::Context& ctx);
  std::pair<klapi::Ip, base::Error> IpGet(const base::Context& ctx, int64_t id);
  // Counted in flight for the whole call; the new id is recorded on success.
  std::pair<klapi::Ip, base::Error> IpAllocate(const base::Context& ctx, int64_t serverType);
  base::Error IpRelease(const base::Context& ctx, int64_t id);

  // Server firewall.
  std::pair<klapi::Firewall, base::Error> FirewallGet(const base::Context& ctx, int64_t server);
  std::pair<klapi::Firewall, base::Error> FirewallSetAll(const base::Context& ctx, int64_t server,
                                                         const FirewallSet& set);

  // Networks.
  std::pair<std::vector<klapi::Network>, base::Error> NetworkList(const base::Context& ctx);
  std::pair<klapi::Network, base::Error> NetworkGet(const base::Context& ctx, int64_t id);
  std::pair<Envelope<std::optional<klapi::Network>>, base::Error> NetworkCreate(const base::Context& ctx,
                                                                                const std::string& name,
                                                                                const std::string& cidr);
  std::pair<Envelope<klapi::Network>, base::Error> NetworkUpdate(const base::Context& ctx, int64_t id,
                                                                 const std::optional<std::string>& name,
                                                                 const std::optional<std::string>& cidr);
  std::pair<Envelope<klapi::Network>, base::Error> NetworkDelete(const base::Context& ctx, int64_t id);
  std::pair<klapi::Network, base::Error> NetworkLinkRouter(const base::Context& ctx, int64_t id, int64_t routerServer);
  std::pair<klapi::Network, base::Error> NetworkUnlinkRouter(const base::Context& ctx, int64_t id);
  std::pair<std::optional<klapi::Network>, base::Error> FindNetworkByName(const base::Context& ctx,
                                                                          const std::string& name,
                                                                          const IDSet* exclude);
  std::pair<IDSet, base::Error> NetworkIDs(const base::Context& ctx);

  // Router firewall rules and port forwards (RouterFields as the body).
  std::pair<std::vector<klapi::RouterFirewallRule>, base::Error> RouterFirewallRuleList(const base::Context& ctx,
                                                                                        int64_t router);
  std::pair<klapi::RouterFirewallRule, base::Error> RouterFirewallRuleGet(const base::Context& ctx, int64_t router,
                                                                          int64_t rule);
  std::pair<Envelope<klapi::RouterFirewallRule>, base::Error> RouterFirewallRuleCreate(const base::Context& ctx,
                                                                                       int64_t router,
                                                                                       const RouterFields& fields);
  std::pair<Envelope<klapi::RouterFirewallRule>, base::Error> RouterFirewallRuleUpdate(const base::Context& ctx,
                                                                                       int64_t router, int64_t rule,
                                                                                       const RouterFields& fields);
  std::pair<Envelope<klapi::Deleted>, base::Error> RouterFirewallRuleDelete(const base::Context& ctx, int64_t router,
                                                                            int64_t rule);
  std::pair<std::vector<klapi::RouterPortForward>, base::Error> RouterPortForwardList(const base::Context& ctx,
                                                                                      int64_t router);
  std::pair<klapi::RouterPortForward, base::Error> RouterPortForwardGet(const base::Context& ctx, int64_t router,
                                                                        int64_t rule);
  std::pair<Envelope<klapi::RouterPortForward>, base::Error> RouterPortForwardCreate(const base::Context& ctx,
                                                                                     int64_t router,
                                                                                     const RouterFields& fields);
  std::pair<Envelope<klapi::RouterPortForward>, base::Error> RouterPortForwardUpdate(const base::Context& ctx,
                                                                                     int64_t router, int64_t rule,
                                                                                     const RouterFields& fields);
  std::pair<Envelope<klapi::Deleted>, base::Error> RouterPortForwardDelete(const base::Context& ctx, int64_t router,
                                                                           int64_t rule);

  // Router tunnels and their devices.
  std::pair<klapi::WireGuardTunnel, base::Error> RouterWireguardGet(const base::Context& ctx, int64_t router);
  std::pair<Envelope<klapi::WireGuardTunnel>, base::Error> RouterWireguardSet(const base::Context& ctx,
                                                                              int64_t router, bool enabled);
  std::pair<std::vector<klapi::WireGuardDevice>, base::Error> RouterWireguardDeviceList(const base::Context& ctx,
                                                                                        int64_t router);
  std::pair<klapi::WireGuardDevice, base::Error> RouterWireguardDeviceGet(const base::Context& ctx, int64_t router,
                                                                          const std::string& device);
  std::pair<Envelope<klapi::WireGuardDeviceCreated>, base::Error> RouterWireguardDeviceCreate(
      const base::Context& ctx, int64_t router, const std::string& name, const std::string& publicKey);
  std::pair<Envelope<klapi::WireGuardDevice>, base::Error> RouterWireguardDeviceRename(const base::Context& ctx,
                                                                                       int64_t router,
                                                                                       const std::string& device,
                                                                                       const std::string& name);
  std::pair<Envelope<klapi::DeletedDevice>, base::Error> RouterWireguardDeviceDelete(const base::Context& ctx,
                                                                                     int64_t router,
                                                                                     const std::string& device);
  std::pair<klapi::OpenVpnTunnel, base::Error> RouterOpenvpnGet(const base::Context& ctx, int64_t router);
  std::pair<Envelope<klapi::OpenVpnTunnel>, base::Error> RouterOpenvpnSet(const base::Context& ctx, int64_t router,
                                                                          bool enabled);
  std::pair<std::vector<klapi::OpenVpnDevice>, base::Error> RouterOpenvpnDeviceList(const base::Context& ctx,
                                                                                    int64_t router);
  std::pair<klapi::OpenVpnDevice, base::Error> RouterOpenvpnDeviceGet(const base::Context& ctx, int64_t router,
                                                                      const std::string& device);
  std::pair<Envelope<klapi::OpenVpnDeviceCreated>, base::Error> RouterOpenvpnDeviceCreate(const base::Context& ctx,
                                                                                          int64_t router,
                                                                                          const std::string& name);
  std::pair<Envelope<klapi::OpenVpnDevice>, base::Error> RouterOpenvpnDeviceRename(const base::Context& ctx,
                                                                                   int64_t router,
                                                                                   const std::string& device,
                                                                                   const std::string& name);
  std::pair<Envelope<klapi::DeletedDevice>, base::Error> RouterOpenvpnDeviceDelete(const base::Context& ctx,
                                                                                   int64_t router,
                                                                                   const std::string& device);

  // Object storage.
  std::pair<klapi::ObjectStorage, base::Error> ObjectStorageGet(const base::Context& ctx);
  std::pair<klapi::ObjectStorage, base::Error> ObjectStorageReserve(const base::Context& ctx, int64_t reservedTB);
  std::pair<std::vector<klapi::ObjectStorageBucket>, base::Error> ObjectStorageBucketList(const base::Context& ctx);
  std::pair<klapi::ObjectStorageBucket, base::Error> ObjectStorageBucketGet(const base::Context& ctx,
                                                                            const std::string& name);
  std::pair<klapi::ObjectStorageBucket, base::Error> ObjectStorageBucketCreate(const base::Context& ctx,
                                                                               const std::string& name,
                                                                               bool objectLock);
  base::Error ObjectStorageBucketDelete(const base::Context& ctx, const std::string& name);
  std::pair<std::vector<klapi::ObjectStorageAccessKey>, base::Error> ObjectStorageAccessKeyList(
      const base::Context& ctx);
  std::pair<klapi::ObjectStorageAccessKey, base::Error> ObjectStorageAccessKeyGet(const base::Context& ctx,
                                                                                  const std::string& id);
  std::pair<klapi::ObjectStorageAccessKeyWithSecret, base::Error> ObjectStorageAccessKeyCreate(
      const base::Context& ctx);
  base::Error ObjectStorageAccessKeyDelete(const base::Context& ctx, const std::string& id);
  std::pair<std::vector<klapi::ObjectStorageServiceAccount>, base::Error> ObjectStorageServiceAccountList(
      const base::Context& ctx);
  std::pair<klapi::ObjectStorageServiceAccount, base::Error> ObjectStorageServiceAccountGet(const base::Context& ctx,
                                                                                            const std::string& name);
  std::pair<klapi::ObjectStorageServiceAccountCreated, base::Error> ObjectStorageServiceAccountCreate(
      const base::Context& ctx, const std::string& name, const std::string& bucket, const std::string& access);
  base::Error ObjectStorageServiceAccountDelete(const base::Context& ctx, const std::string& name);

  // --- waiters ---
  // No task or an empty id: success at once. A terminal task is judged
  // without a request. Four 404s since the last successful read give
  // ErrTaskVanished(); a failed task a wait::FailedError with taskReason.
  base::Error WaitTask(const base::Context& ctx, const std::optional<klapi::Task>& task, wait::Config cfg);
  // Polls at once (no first delay) until the status is no transition.
  std::pair<klapi::Server, base::Error> WaitServerSettled(const base::Context& ctx, int64_t id, wait::Config cfg);
  // Done when power matches and the status is no transition; status "error"
  // otherwise fails with "the server status is error" (the server comes too).
  std::pair<klapi::Server, base::Error> WaitServerPower(const base::Context& ctx, int64_t id, bool on,
                                                        wait::Config cfg);
  // Done on 404 server_not_found.
  base::Error WaitServerGone(const base::Context& ctx, int64_t id, wait::Config cfg);
  // Under the caller's config as given; 404 ip_not_found counts as detached.
  base::Error WaitIpsDetached(const base::Context& ctx, const std::vector<int64_t>& ids, const wait::Config& cfg);
  // The first listed server of exactly that name whose id is not excluded.
  std::pair<std::optional<klapi::Server>, base::Error> FindServerByName(const base::Context& ctx,
                                                                        const std::string& name,
                                                                        const IDSet* exclude);

  // --- once-caches: fetched once per client, failures kept too ---
  std::pair<std::vector<klapi::Server>, base::Error> ServerListOnce(const base::Context& ctx);
  std::pair<std::vector<klapi::ServerType>, base::Error> ServerTypeListOnce(const base::Context& ctx);
  std::pair<std::vector<klapi::Image>, base::Error> ImageListOnce(const base::Context& ctx, int64_t serverType);
  std::pair<klapi::Pricing, base::Error> PricingGetOnce(const base::Context& ctx, int64_t serverType);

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

  // The clock and random source of the waits (and of the provider's pauses).
  const wait::Env& waitEnv() const { return waitEnv_; }

 private:
  friend std::pair<std::shared_ptr<Client>, base::Error> New(std::string, std::string, std::string,
                                                              std::vector<Option>);
  friend Option WithProject(int64_t);
  friend Option WithHTTPDoer(std::shared_ptr<klapi::HttpRequestDoer>);
  friend Option WithClock(std::shared_ptr<const base::Clock>);
  friend Option WithRandom(std::shared_ptr<const base::Random>);

  // The one write behind the rename, resize, plan and disk changes.
  std::pair<Envelope<klapi::Server>, base::Error> serverUpdate(const base::Context& ctx, int64_t id,
                                                               const klapi::ServerUpdateJSONRequestBody& body);
  // The hints of a final error, run by the call loop.
  void explainProduct(const base::Context& ctx, const std::string& url, APIError& err);
  void explainKey(const std::string& url, APIError& err) const;
  // The product of the token's project, looked up at most once with success.
  std::pair<std::string, bool> projectProduct(const base::Context& ctx);

  // Written only while New runs; read-only once the client is shared.
  std::string baseURL_;
  RequestStamp stamp_;
  std::shared_ptr<const base::Clock> clock_;
  std::shared_ptr<const base::Random> random_;
  wait::Env waitEnv_;
  std::shared_ptr<klapi::HttpRequestDoer> doer_;  // the 60 s sender around the real one
  std::unique_ptr<klapi::Client> api_;             // the raw client, with our editor and sender
  std::unique_ptr<CallLoop> loop_;                 // every call of the typed operations

  ours mine_;
  described seen_;
  struct planServers {
    std::mutex mu;  // held during the fetch
    bool done = false;
    std::vector<klapi::Server> list;
    base::Error err;
  } planList_;
  template <class T>
  struct onceResult {
    T v{};
    base::Error err;
    static onceResult From(std::pair<T, base::Error>&& r) { return onceResult{std::move(r.first), r.second}; }
  };
  struct planCatalog {
    std::mutex mu;  // one lock for the three caches, held during a fetch
    std::optional<onceResult<std::vector<klapi::ServerType>>> types;
    std::map<int64_t, onceResult<std::vector<klapi::Image>>> images;
    std::map<int64_t, onceResult<klapi::Pricing>> pricings;
  } catalog_;
  struct productOnce {
    std::mutex mu;  // held during the whole lookup
    bool known = false;
    std::string value;
  } product_;
};

}  // namespace klclient
