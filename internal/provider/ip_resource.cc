/*
 * Implements the public IPv4 address resource on top of ResourceSkeleton. Create allocates from an
 * optional pool, read refetches with retries on not-found, update only rewrites server_type_id
 * locally, and delete releases the address. The destroy plan warns while the address is on a
 * server that stays, and a refused release explains how to detach it. When allocation fails in a
 * way that may still have taken an address, diagnoseAllocateFailure compares a listing taken
 * before the request with one taken after, to name addresses that appeared and belong to nobody.
 * Run-wide facts are shared through the client: servers destroyed in this run, addresses it
 * allocated and addresses described by this resource.
 */
#include "internal/provider/ip_resource.h"

#include <chrono>
#include <vector>

#include "base/cleanup.h"
#include "base/log.h"
#include "internal/klclient/problem.h"
#include "internal/provider/imports.h"
#include "internal/provider/planmod.h"
#include "internal/provider/platform_waits.h"
#include "internal/provider/resource_skeleton.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

namespace {

// How long the search for addresses left behind by a failed allocation may
// run after the operation itself ended or was stopped.
constexpr base::Duration kOrphanSearch = std::chrono::seconds(30);

const char* const kResourceDescription =
    "A public IPv4 address of the project.\n\n"
    "The address is charged from the moment it is taken until it is released, whether it is on a server or "
    "not.\n\n"
    "When Terraform destroys or replaces a server that names this address by `id` in `public_ipv4`, the "
    "server's deletion asks the platform to keep it (`release_ips` false): the address stays with the project "
    "and moves to the new server on replacement, and destroying this resource releases it. Only an address that "
    "a server took with `new` = true is released together with the server.\n\n"
    "The attachment is not decided here but by the server's network card (`kalvora_network_interface`, field "
    "`ips`) or at server creation. An address on `net0` (the card a server was created with) cannot be taken off "
    "from Terraform.";

const char* const kServerTypeDescription =
    "Take the address from the pool serving this server type. Omit and the project's own location is used.\n\n"
    "This is not just an annotation but a CHOICE OF POOL: server types have different pools, and an address from "
    "another pool IS NOT ROUTED on the server. The platform cannot move an issued address to another pool, so "
    "changing this field recreates the resource - it releases the old address and takes a new one, with a "
    "different `address` value.\n\n"
    "The field IS NOT READ BACK: the platform does not report the pool of an address. The provider keeps the "
    "value you asked for and does not reconcile it with the platform.";

// How to take an address off a card, shared by the plan warning and the
// refused release.
const char* const kDetachHow =
    "detach it from its network card first, or delete the server itself. On a card added with "
    "kalvora_network_interface that is its ips field; net0, the card the server was created with, is not managed "
    "by Terraform - take the address off it with PATCH /v1/servers/{id}/network-interfaces/net0 and {\"ips\": []}, "
    "or in the client area (a running server restarts once), wait for that task to finish and run the same "
    "command again.";

// Shortens number formatting in the messages below.
std::string d(int64_t v) { return std::to_string(v); }

// Builds a computed string that keeps its prior state value in the plan instead of showing as
// unknown, since no configuration change alters these values.
fw::Attribute computedString(const std::string& description) {
  return described(fw::StringAttribute().Computed(), description)
      .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
}

class ipResource final : public ResourceSkeleton<ipModel>,
                         public fw::ResourceWithImportState,
                         public fw::ResourceWithModifyPlan {
 public:
  // ip_not_found is the only code that counts as the address being gone. The adoption mark is
  // cleared once an update succeeds; the tests show that a later pool change then forces a
  // replacement.
  ipResource()
      : ResourceSkeleton({.typeSuffix = "_ip",
                          .goneCodes = {"ip_not_found"},
                          .readFailure = "Could not read the public address",
                          .adoptedAfterUpdate = AdoptedAfterUpdate::kClearedOnSuccess}) {}

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kResourceDescription);
    const std::string id = "ID of the address. Use it to put the address on a card and to release it.";
    s.attributes["id"] =
        described(fw::Int64Attribute().Computed(), id).PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    // When set, the pool must be 1 or more. A change replaces the resource, except right after an
    // import, where setting it for the first time is an in-place update.
    s.attributes["server_type_id"] = described(fw::Int64Attribute().Optional(), kServerTypeDescription)
                                         .Validators({fw::int64validator::AtLeast(1)})
                                         .PlanModifiers({replaceUnlessAdoptedInt64()});
    s.attributes["address"] = computedString("The address itself, in dotted form.");
    s.attributes["netmask"] = computedString("Subnet mask in dotted form.");
    s.attributes["prefix"] = computedString("Prefix length with a leading slash, for example `/25`.");
    s.attributes["gateway"] = computedString("Gateway of the subnet.");
    const std::string server =
        "Server the address is attached to. Empty for a free address - a free address is billed just the same.";
    // server_id and primary keep their prior values in the plan because attachment changes on
    // other resources; read refreshes them.
    s.attributes["server_id"] =
        described(fw::Int64Attribute().Computed(), server).PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    const std::string primary = "The server's primary address: the one it presents as its own.";
    s.attributes["primary"] =
        described(fw::BoolAttribute().Computed(), primary).PlanModifiers({fw::planmodifier::UseStateForUnknown()});
  }

  void ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    modifyPlan(ctx, req, resp);
  }
  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

 protected:
  // Import takes the address's positive numeric ID and sets id.
  void importID(const Call&, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    importInt64ID(req, resp, "public address");
  }

  void planDestroy(const PlanCall& call, const ipModel& prior, fw::ModifyPlanResponse& resp) override;
  void create(const Call& call, ipModel& plan, fw::CreateResponse& resp) override;
  base::Error read(const Call& call, ipModel& state, fw::ReadResponse& resp) override;
  void update(const Call& call, ipModel& plan, const ipModel& prior, fw::UpdateResponse& resp) override;
  void remove(const Call& call, const ipModel& state, fw::DeleteResponse& resp) override;

 private:
  // Tells the server resource of this run that an address resource
  // describes this address, so that a server deletion does not count it
  // among the addresses it leaves behind.
  void noteDescribed(const fw::types::Int64& id) {
    // Nothing is noted without a client or while the id is unknown.
    if (client && id.IsKnown()) client->NoteDescribedIP(id.ValueInt64());
  }
};

void ipResource::planDestroy(const PlanCall& call, const ipModel& prior, fw::ModifyPlanResponse& resp) {
  // A free address, or one whose server is unknown, gets no warning and no API call.
  if (!prior.ServerID.IsKnown() || prior.ServerID.ValueInt64() <= 0) return;
  const int64_t serverID = prior.ServerID.ValueInt64();
  // Without a client the server cannot be checked, so the warning is given anyway.
  if (call.client) {
    // Deleted first by this same run, or already gone: nothing to warn about.
    if (call.client->ServerDestroyedHere(serverID)) return;
    auto server = call.client->ServerGet(call.ctx, serverID);
    // Only a definite server_not_found skips the warning; any other failed lookup still warns,
    // since the server may well exist.
    if (!server.ok() && klclient::Gone(server.error(), "server_not_found")) return;
  }
  resp.diagnostics.AddWarning(
      "The address is currently attached to a server",
      "Address " + prior.Address.ValueString() + " is held by server " + d(serverID) +
          ". If this same run destroys that server and the server depends on this address (depends_on = "
          "[kalvora_ip.<name>] or public_ipv4 = { id = kalvora_ip.<name>.id }), there is nothing to do: Terraform "
          "deletes the server first and releases the address after it.\n\nOtherwise the platform does not release "
          "an attached address: " +
          kDetachHow);
}

void ipResource::create(const Call& call, ipModel& plan, fw::CreateResponse& resp) {
  // The before-listing is optional. If it fails, allocation still proceeds, and the orphan search
  // later names every free address it finds, with a caveat that some may be older.
  std::optional<klclient::IDSet> before;
  if (auto ids = ipIDs(call.ctx, call.client); !ids.ok()) {
    base::LogWarn("could not list the addresses before taking a new one", {{"error", ids.error().Message()}});
  } else {
    before = std::move(*ids);
  }
  // An unknown or null pool is passed as 0; the tests show the request body is then {} with no
  // server_type_id.
  const int64_t pool = plan.ServerTypeID.IsKnown() ? plan.ServerTypeID.ValueInt64() : 0;
  auto ip = call.client.IpAllocate(call.ctx, pool);
  if (!ip.ok()) {
    // No state is set on failure, so nothing is recorded for this resource; an address the
    // platform may have taken is only reported in the error text.
    diagnoseAllocateFailure(call.ctx, call.client, before, ip.error(), resp.diagnostics, kOrphanSearch);
    return;
  }
  applyIP(plan, *ip);
  // applyIP keeps the planned server_type_id, which the platform never returns.
  resp.state.Set(plan, resp.diagnostics);
}

base::Error ipResource::read(const Call& call, ipModel& state, fw::ReadResponse&) {
  // Retries a not-found answer kIPGetAttempts times with kIPGetPause between tries. The tests show
  // six reads, five seconds apart, before the address counts as gone.
  auto ip = ipGetInsisting(call.ctx, call.client, state.ID.ValueInt64(), kIPGetAttempts, kIPGetPause);
  if (!ip.ok()) return ip.error();
  applyIP(state, **ip);
  // Noted only after a successful read, so that a server deletion later in this run knows this
  // address is described by a resource.
  noteDescribed(state.ID);
  return {};
}

// Only server_type_id can differ here (a value first set after an import,
// or one removed from the configuration): nothing is sent.
void ipResource::update(const Call&, ipModel& plan, const ipModel& prior, fw::UpdateResponse& resp) {
  const fw::types::Int64 pool = plan.ServerTypeID;
  // Copying prior wholesale fills every computed attribute from the stored values; only the
  // planned pool is carried over on top.
  plan = prior;
  plan.ServerTypeID = pool;
  resp.state.Set(plan, resp.diagnostics);
}

void ipResource::remove(const Call& call, const ipModel& state, fw::DeleteResponse& resp) {
  const base::Error err = call.client.IpRelease(call.ctx, state.ID.ValueInt64());
  // Releasing an address that is already gone counts as done.
  if (err.ok() || isGone(err)) return;
  // ip_in_use is told apart so the error gives detaching steps instead of only the API message.
  if (klclient::IpInUse(err)) {
    resp.diagnostics.AddError(
        "The address is held by a server",
        std::string("The platform does not release an address while it is attached to a server: ") + kDetachHow +
            " If this same run is deleting that server, there is nothing to detach: run the same command again once "
            "the server is gone. If that run then stops on a rule for a new server (\"The server has no network\", "
            "say - the configuration plans the server that is gone as new), run terraform destroy -refresh=false "
            "(tofu destroy -refresh=false in OpenTofu).\n\nAddress " +
            state.Address.ValueString() + ", server " + d(state.ServerID.IsKnown() ? state.ServerID.ValueInt64() : 0) +
            ".\n\nWhile the address stays with the project, it is billed.\n\n" + err.Message());
    return;
  }
  resp.diagnostics.AddError("Could not release the public address",
                            err.Message() +
                                "\n\nWhile the address stays with the project, it is billed - check its status in the "
                                "client area.");
}

}  // namespace

void applyIP(ipModel& m, const klapi::Ip& ip) {
  m.ID = fw::types::Int64Value(ip.Id);
  m.Address = fw::types::StringValue(ip.Address);
  m.Netmask = fw::types::StringValue(ip.Netmask);
  m.Prefix = fw::types::StringValue(ip.Prefix);
  m.Gateway = fw::types::StringValue(ip.Gateway);
  m.Primary = fw::types::BoolValue(ip.Primary);
  // A missing, zero or negative server id maps to null, so a free address has a null server_id
  // rather than 0.
  m.ServerID = ip.ServerId && *ip.ServerId > 0 ? fw::types::Int64Value(*ip.ServerId) : fw::types::Int64::Null();
  // A known pool, null or set, is left as is. Only an unknown one becomes null, as after a create
  // without a pool.
  if (m.ServerTypeID.IsUnknown()) m.ServerTypeID = fw::types::Int64::Null();
}

// Keeps only the ids; a listing failure passes its error through unchanged.
base::Result<klclient::IDSet> ipIDs(const base::Context& ctx, klclient::Client& client) {
  auto ips = client.IpList(ctx);
  if (!ips.ok()) return ips.error();
  klclient::IDSet ids;
  for (const auto& ip : *ips) ids.insert(ip.Id);
  return ids;
}

void diagnoseAllocateFailure(const base::Context& ctx, klclient::Client& client,
                             const std::optional<klclient::IDSet>& before, const base::Error& err,
                             fw::Diagnostics& diags, base::Duration searchFor) {
  const std::string summary = "Could not take a public address";
  // Refusals that come before any address is taken: nothing to look for.
  static constexpr ApiCodes kRefused{"no_free_ips", "server_busy", "quota_exceeded", "server_type_not_found"};
  if (klclient::HandlerCertainlyNotRun(err) || kRefused.has(err)) {
    diags.AddError(summary, err.Message());
    return;
  }
  // The answer was lost or the work failed midway: the platform may have
  // taken an address that is billed from now on. Look even after a stop.
  auto [sctx, cancel] = base::WithTimeout(base::WithoutCancel(ctx), searchFor);
  // Cancels the timeout context on every return path.
  base::Cleanup cancelLater(cancel);
  // Waits for other allocations of this client to settle, up to the deadline. The result only adds
  // a caveat below; the search goes on either way.
  const bool idle = client.WaitIPAllocationsIdle(sctx);
  // If this listing fails, the error carries only the original message.
  auto listed = client.IpList(sctx);
  std::string detail = err.Message();
  if (listed.ok()) {
    const klclient::IDSet ours = client.IPsAllocatedHere();
    std::vector<const klapi::Ip*> orphans;
    for (const auto& ip : *listed) {
      // An address is an orphan only if it was not in the before-listing, was not allocated by
      // this client, and is on no server. With before {5} and after {5, 6 on server 40, 7}, only 7
      // is named; with no before-listing, 5 and 7 are both named.
      if (before && before->count(ip.Id) > 0) continue;
      if (ours.count(ip.Id) > 0) continue;
      if (ip.ServerId && *ip.ServerId > 0) continue;
      orphans.push_back(&ip);
    }
    if (!orphans.empty()) {
      detail +=
          "\n\nMEANWHILE THE PROJECT GAINED ADDRESSES IT DID NOT HAVE BEFORE THE REQUEST, and they are already being "
          "billed:";
      // Each orphan goes on its own line, address first, then ID.
      for (const auto* ip : orphans) detail += "\n  " + ip->Address + " (ID " + d(ip->Id) + ")";
      if (!before) {
        detail +=
            "\n\nThe list of addresses before the request could not be taken, so what is listed above may have "
            "existed earlier as well - check the client area.";
      }
      if (!idle) {
        detail +=
            "\n\nAnother address of this run was still being taken when the list was read, so one of the addresses "
            "above may belong to it - compare with your state before releasing anything.";
      }
      detail +=
          "\n\nChoose one:\n  terraform import <resource address> <ID>   - import the address (tofu import in "
          "OpenTofu);\n  or release it in the client area or with DELETE /v1/ips/{id}.";
    }
  }
  // Every path ends in exactly one error, with the original API message first.
  diags.AddError(summary, detail);
}

std::unique_ptr<fw::Resource> NewIPResource() { return std::make_unique<ipResource>(); }

}  // namespace provider
