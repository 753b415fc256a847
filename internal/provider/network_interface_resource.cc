/*
 * Implements the kalvora_network_interface resource: a card on a server attached either to a
 * private network or to the public one, with optional public addresses, a firewall flag and a link
 * state. The class overrides the hooks of ResourceSkeleton. ValidateConfig rejects impossible
 * combinations, the plan hooks refuse an unnamed public address and warn about restarts and
 * billing, and the write hooks hold the server's lock. Each write sends a request, waits for the
 * platform's task, then reads the card back through applyNic, so the stored state is what the
 * platform reports. The free helpers give sorted id vectors and their text for those messages.
 */
#include "internal/provider/network_interface_resource.h"

#include <algorithm>
#include <map>

#include "base/error.h"
#include "base/log.h"
#include "internal/provider/imports.h"
#include "internal/provider/platform_waits.h"
#include "internal/provider/process_locks.h"
#include "internal/provider/resource_skeleton.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;
namespace ft = framework::types;

namespace {

const char* const kResourceDescription =
    "A network card of a server.\n\n**The card's network is a field of the card, not a separate resource**: set "
    "`network_id` for a private network of the project or `public = true` for the internet - one of the two is "
    "required, and together they are incompatible. The cards a server is created with belong to the server's "
    "`networks` field, which is not checked against reality and knows nothing of this resource's cards.\n\n"
    "**Some changes restart a running server once**: adding a card, moving it to another network and changing its "
    "addresses do; turning filtering on or off, disconnecting, and removing a card without addresses do not, while "
    "removing one that carries addresses may.\n\n**Public addresses cost money, and after the card is removed they "
    "keep being billed.**";

const char* const kIDDescription = "Slot name (`net1`). Assigned by the platform - it picks a free slot itself.";

const char* const kNetworkIDDescription =
    "Private network the card is attached to. Changing it MOVES the card to another network instead of recreating "
    "it.\n\nIncompatible with `public = true`.";

const char* const kPublicDescription =
    "Whether the card faces the internet. A card created public without `ips` gets no address.\n\n**An existing "
    "card TURNED public must name its address in `ips`.** The platform would otherwise allocate a new, billed "
    "address that the configuration does not hold, so the provider refuses such a change at plan time: hold the "
    "address with the `kalvora_ip` resource and list its `id`.";

const char* const kIPsDescription =
    "The public addresses on the card, by the ids of `kalvora_ip` resources; only for a public card (refused on a "
    "private one).\n\n**TAKING AN ADDRESS OFF THE CARD DOES NOT RELEASE IT.** It returns to the project's pool and "
    "stays billed until released by destroying its `kalvora_ip` resource or through the API. Destroying a server "
    "differs: a server created with `public_ipv4 = { new = true }` releases its addresses to the platform's shared "
    "pool (provider 0.7.0 and later; 0.6.0 and earlier send no choice, and the platform then releases every address "
    "of the server), one with `id` or `reuse = true` keeps them with the project. Holding addresses with "
    "`kalvora_ip` makes releasing them part of the configuration and the plan.\n\nA set, not a list: the order of "
    "addresses on a card means nothing.";

const char* const kFirewallDescription =
    "Whether the firewall filters this card. The flag and the rules live apart: the rules are in "
    "`kalvora_server_firewall`. Only a public card is filtered, so on a private one the flag means nothing.\n\nWhen "
    "the server's firewall is described by `kalvora_server_firewall`, that resource sets the flag (turning the "
    "firewall on marks the public cards that exist at that moment), and setting it in two places makes the two "
    "overwrite each other on every run. A card added after the policy was applied stays unfiltered unless this flag "
    "is set or the policy is applied again.";

const char* const kLinkDownDescription =
    "Set true to disconnect the card without removing it: the settings are kept, traffic does not flow.\n\nThe "
    "platform always brings a fresh card up, so when a disconnected card is created the provider applies this field "
    "with a second request - the same one that puts the addresses on.";

const char* const kMACDescription = "Hardware address. Assigned by the hypervisor.";

// An unknown or null flag counts as false, so the checks that use this act only on a value known
// to be true.
bool knownTrue(const ft::Bool& b) { return b.IsKnown() && b.ValueBool(); }

// The ids of `from` that are not in `to`, ascending (both ascending).
std::vector<int64_t> removedIDs(const std::vector<int64_t>& from, const std::vector<int64_t>& to) {
  std::vector<int64_t> out;
  // set_difference needs both inputs ascending, which int64SetValues guarantees: from [3 5 9] and
  // to [5] the result is [3 9].
  std::set_difference(from.begin(), from.end(), to.begin(), to.end(), std::back_inserter(out));
  return out;
}

class nicResource final : public ResourceSkeleton<nicModel>,
                          public fw::ResourceWithImportState,
                          public fw::ResourceWithModifyPlan,
                          public fw::ResourceWithValidateConfig {
 public:
  // Either gone code means the card no longer exists; remove then treats the deletion as already
  // done.
  nicResource()
      : ResourceSkeleton({.typeSuffix = "_network_interface",
                          .goneCodes = {"interface_not_found", "server_not_found"},
                          .readFailure = "Could not read the network card"}) {}

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kResourceDescription);
    // UseStateForUnknown keeps the slot name from state in update plans instead of showing it as
    // unknown.
    s.attributes["id"] = described(fw::StringAttribute().Computed(), kIDDescription)
                             .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    // A new server id replaces the card; planUpdate still sees the ids differ and warns about the
    // restart of the new server.
    s.attributes["server_id"] = described(fw::Int64Attribute().Required(), "The server the card belongs to.")
                                    .Validators({fw::int64validator::AtLeast(1)})
                                    .PlanModifiers({fw::planmodifier::RequiresReplace()});
    s.attributes["network_id"] =
        described(fw::Int64Attribute().Optional(), kNetworkIDDescription).Validators({fw::int64validator::AtLeast(1)});
    // The default false makes an omitted `public` mean a private card, which ValidateConfig then
    // requires `network_id` for.
    s.attributes["public"] =
        described(fw::BoolAttribute().Optional().Computed(), kPublicDescription).Default(fw::Value::Bool(false));
    // Number elements read as int64 ids: at most 8 of them, each at least 1.
    s.attributes["ips"] = described(fw::SetAttribute(fw::Type::Number()).Optional(), kIPsDescription)
                              .Validators({fw::setvalidator::SizeAtMost(8),
                                           fw::setvalidator::ValueInt64sAre({fw::int64validator::AtLeast(1)})});
    // Optional and Computed with no default: when left out, the value the platform reports is
    // carried over from state.
    s.attributes["firewall"] = described(fw::BoolAttribute().Optional().Computed(), kFirewallDescription)
                                   .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    s.attributes["link_down"] =
        described(fw::BoolAttribute().Optional().Computed(), kLinkDownDescription).Default(fw::Value::Bool(false));
    s.attributes["mac"] = described(fw::StringAttribute().Computed(), kMACDescription)
                              .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
  }

  void ValidateConfig(const base::Context&, const fw::ValidateConfigRequest& req,
                      fw::ValidateConfigResponse& resp) override {
    nicModel cfg;
    req.config.Get(cfg, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    // Both placements at once is an error only when network_id is known and public is known true;
    // unknown values pass this check.
    if (cfg.NetworkID.IsKnown() && knownTrue(cfg.Public)) {
      resp.diagnostics.AddError("A card cannot be both private and public",
                                "`network_id` attaches the card to a private network of the project, `public = true` "
                                "attaches it to the internet. Leave one of the two.");
      return;
    }
    // Neither placement: network_id is null and public is known but not true. An unknown public is
    // let through because it may still become true.
    if (cfg.NetworkID.IsNull() && !cfg.Public.IsUnknown() && !knownTrue(cfg.Public)) {
      resp.diagnostics.AddError("Where to attach the card is not set",
                                "Set `network_id` for a private network, or `public = true` for the internet.");
      return;
    }
    // A non-empty known ips together with a known network_id is reported on the ips attribute
    // itself.
    if (cfg.IPs.IsKnown() && !cfg.IPs.Elements().empty() && cfg.NetworkID.IsKnown()) {
      resp.diagnostics.AddAttributeError(fw::Path::Root("ips"), "Public addresses are not possible on a private card",
                                         "The `ips` field applies only to a public card. Remove it, or turn the card "
                                         "into a public one (`public = true` instead of `network_id`).");
    }
  }

  void ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    modifyPlan(ctx, req, resp);
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

 protected:
  void importID(const Call&, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    // The import id is the server id and the slot name separated by a comma, as in "10867,net1".
    importServerScopedID(req, resp, "network card", "10867,net1");
  }

  void planCreate(const PlanCall&, const nicModel& plan, fw::ModifyPlanResponse& resp) override {
    // The restart warning names the server, so it is only given when the server id is known at
    // plan time.
    if (plan.ServerID.IsKnown()) {
      resp.diagnostics.AddWarning("Adding the card will restart the server",
                                  "A running server is restarted once to attach a card: server " +
                                      std::to_string(plan.ServerID.ValueInt64()) +
                                      " will be stopped and started back up.");
    }
  }

  void planDestroy(const PlanCall&, const nicModel& prior, fw::ModifyPlanResponse& resp) override {
    auto& diags = resp.diagnostics;
    // Empty for a null or unknown set, so a card without known addresses is destroyed with no
    // warning.
    const auto priorIDs = int64SetValues(prior.IPs);
    if (priorIDs.empty()) return;
    diags.AddWarning("The card's addresses will keep being billed",
                     "Removing card " + prior.ID.ValueString() + " frees addresses " + idList(priorIDs) +
                         " FROM THE CARD, but not from the project: they return to its pool and keep being "
                         "billed.\n\nTo stop paying, release them explicitly - with the `kalvora_ip` resource.");
    diags.AddWarning("Removing the card may restart the server",
                     "A card that carries public addresses may be removed through a restart: server " +
                         std::to_string(prior.ServerID.ValueInt64()) + " may be stopped and started back up.");
  }

  void planUpdate(const PlanCall&, const nicModel& plan, const nicModel& prior, fw::ModifyPlanResponse& resp) override {
    auto& diags = resp.diagnostics;
    const auto priorIDs = int64SetValues(prior.IPs);
    // Only a change from not-public to known public is checked. An unknown ips passes, since it
    // may still hold addresses.
    if (!knownTrue(prior.Public) && knownTrue(plan.Public)) {
      // `ips` is neither computed nor changed by a plan modifier: the plan
      // holds the configuration's value.
      if (!plan.IPs.IsUnknown() && plan.IPs.Elements().empty()) {
        diags.AddAttributeError(
            fw::Path::Root("ips"), "A card turned public needs the address it will carry",
            "Card " + prior.ID.ValueString() +
                " is moving to the public network with no address in `ips`. The platform would allocate a NEW "
                "billed address for it that this configuration does not hold, and the next run would take it off "
                "the card again - it would stay with the project and keep being billed.\n\nName the address: add a "
                "`kalvora_ip` resource (or import one you already hold) and list its `id` in `ips`.");
        // The refusal returns before any warning is added, leaving one clear error in the plan.
        return;
      }
    }
    // Prior [4 7] against planned [7] gives [4]. An unknown planned ips reads as empty, so each
    // prior address is then named as removed.
    const auto removed = removedIDs(priorIDs, int64SetValues(plan.IPs));
    if (!removed.empty()) {
      diags.AddWarning("The addresses taken off will keep being billed",
                       "Addresses " + idList(removed) + " leave card " + prior.ID.ValueString() +
                           ", but not the project: they return to its pool and keep being billed.\n\nTo stop paying, "
                           "release them explicitly - with the `kalvora_ip` resource.");
    }
    if (!(plan.ServerID == prior.ServerID)) {
      // A changed server means replacement; with the new server unknown there is no server id to
      // name, so no warning is given.
      if (!plan.ServerID.IsKnown()) return;
      diags.AddWarning("Adding the card will restart the server",
                       "The card is recreated on another server. A running server is restarted once to attach a "
                       "card: server " +
                           std::to_string(plan.ServerID.ValueInt64()) + " will be stopped and started back up.");
    } else if (nicRestartChanges(prior, plan)) {
      diags.AddWarning("Changing the card will restart the server",
                       "Moving a card to another network or changing its addresses restarts a running server once: "
                       "server " +
                           std::to_string(prior.ServerID.ValueInt64()) + " will be stopped and started back up.");
    }
  }

  // Card writes hold the server's lock, like every write that may restart
  // the server.
  std::unique_lock<std::mutex> lockFor(const nicModel& m) override { return lockServer(m.ServerID.ValueInt64()); }

  void create(const Call& call, nicModel& plan, fw::CreateResponse& resp) override {
    auto& diags = resp.diagnostics;
    const int64_t serverID = plan.ServerID.ValueInt64();

    // The add request carries where the card goes and its filtering; the
    // addresses and the link state follow in a second request.
    klclient::NicSpec add;
    // Only what the plan sets goes into the add request: network_id when present, public only when
    // true, and firewall only when known, since it may be left to the platform.
    if (!plan.NetworkID.IsNull()) add.NetworkID = plan.NetworkID.ValueInt64();
    if (knownTrue(plan.Public)) add.Public = true;
    if (plan.Firewall.IsKnown()) add.Firewall = plan.Firewall.ValueBool();

    const auto ids = int64SetValues(plan.IPs);
    // Addresses are checked before anything is created; a refusal returns with no request sent.
    if (!ids.empty() && !checkIPsFree(call, ids, diags)) return;

    auto env = call.client.NicCreate(call.ctx, serverID, add);
    if (!env.ok()) {
      diagnoseNicFailure(env.error(), diags, "add the card");
      return;
    }
    const std::string slot = env->Data.Id;
    // Without a slot name there is no id to record, so nothing is written to state and the error
    // asks the user to check by hand.
    if (slot.empty()) {
      diags.AddError("The platform did not name the card it created",
                     "The response to the addition carries no slot name, so there is nothing to bind the card to. "
                     "Check the server's list of cards: the card may have been created.");
      return;
    }

    // Recorded at once: whatever fails from here on, the card is in state
    // under its slot. Nothing unknown may stay in a state written back.
    nicModel first = plan;
    first.ID = ft::StringValue(slot);
    // The addresses are not on the card yet, so the first record holds none, and unknown computed
    // values are replaced by default-constructed ones.
    first.IPs = fw::Value::Null(fw::Type::Set(fw::Type::Number()));
    first.MAC = ft::String();
    if (first.Firewall.IsUnknown()) first.Firewall = ft::Bool();
    resp.state.Set(first, diags);
    if (diags.HasError()) return;

    // If the add task fails, the first record stays in state under the slot, so the card is not
    // lost to the next run.
    if (auto werr = waitTaskDone(call.ctx, call.client, env->Task); !werr.ok()) {
      diags.AddError("The platform did not finish adding the card",
                     werr.Message() + "\n\nCard " + slot + " may have been left created - check the server's cards.");
      return;
    }

    // A second request only when there are addresses or the link must be down; a public card with
    // ips [12] and link_down false sends the addresses alone.
    const bool linkDown = knownTrue(plan.LinkDown);
    if (!ids.empty() || linkDown) {
      klclient::NicSpec rest;
      if (!ids.empty()) rest.IPs = ids;
      if (linkDown) rest.LinkDown = true;
      auto configured = call.client.NicUpdate(call.ctx, serverID, slot, rest);
      if (!configured.ok()) {
        diagnoseNicFailure(configured.error(), diags, "finish configuring card " + slot);
        return;
      }
      if (auto werr = waitTaskDone(call.ctx, call.client, configured->Task); !werr.ok()) {
        // The state still holds the first record, so the next run compares the plan against it and
        // sends what is missing.
        diags.AddError("The platform did not finish the second part of the creation",
                       werr.Message() + "\n\nCard " + slot + " has been created - the next run will finish the rest.");
        return;
      }
    }

    auto rec = call.client.NicGet(call.ctx, serverID, slot);
    if (!rec.ok()) {
      diags.AddError("The card was added, but could not be read",
                     rec.error().Message() + "\n\nThe next run will pick it up.");
      return;
    }
    // The platform's record overwrites the plan, so the final state carries the MAC, the firewall
    // flag and the sorted addresses as the platform reports them.
    applyNic(plan, *rec, serverID);
    resp.state.Set(plan, diags);
  }

  base::Error read(const Call& call, nicModel& state, fw::ReadResponse&) override {
    const int64_t serverID = state.ServerID.ValueInt64();
    auto rec = call.client.NicGet(call.ctx, serverID, state.ID.ValueString());
    // The error is returned unchanged for the skeleton to handle.
    if (!rec.ok()) return rec.error();
    applyNic(state, *rec, serverID);
    return {};
  }

  void update(const Call& call, nicModel& plan, const nicModel& prior, fw::UpdateResponse& resp) override {
    auto& diags = resp.diagnostics;
    // The slot always comes from the prior state, since only the platform assigns it.
    plan.ID = prior.ID;
    const std::string slot = plan.ID.ValueString();
    const int64_t serverID = plan.ServerID.ValueInt64();

    // Only what changed is sent.
    klclient::NicSpec change;
    bool any = false;
    // A new network is sent only when it is set; a move from a network to the public side sends
    // only `public`.
    if (!(plan.NetworkID == prior.NetworkID) && !plan.NetworkID.IsNull()) {
      change.NetworkID = plan.NetworkID.ValueInt64();
      any = true;
    }
    if (!(plan.Public == prior.Public)) {
      change.Public = plan.Public.ValueBool();
      any = true;
    }
    const auto plannedIDs = int64SetValues(plan.IPs);
    // Equals compares whole sets. plannedIDs is sorted, and it is empty when the planned ips are
    // null or empty.
    if (!plan.IPs.Equals(prior.IPs)) {
      change.IPs = plannedIDs;
      any = true;
    }
    if (!(plan.Firewall == prior.Firewall)) {
      change.Firewall = plan.Firewall.ValueBool();
      any = true;
    }
    if (!(plan.LinkDown == prior.LinkDown)) {
      change.LinkDown = plan.LinkDown.ValueBool();
      any = true;
    }
    // When nothing differs, the plan is written back as the state with no request and no read.
    if (!any) {
      resp.state.Set(plan, diags);
      return;
    }

    auto env = call.client.NicUpdate(call.ctx, serverID, slot, change);
    if (!env.ok()) {
      diagnoseNicFailure(env.error(), diags, "change the card");
      return;
    }
    if (auto werr = waitTaskDone(call.ctx, call.client, env->Task); !werr.ok()) {
      diags.AddError("The platform did not finish changing the card",
                     werr.Message() +
                         "\n\nPart of the change may have been applied - the next run will pick the card "
                         "up.");
      return;
    }

    // Once the task is done, the removed addresses must also be detached before they can be
    // released; a timeout here is only a warning because the card itself has already changed.
    const auto removed = removedIDs(int64SetValues(prior.IPs), plannedIDs);
    if (!removed.empty()) {
      if (auto werr = call.client.WaitIpsDetached(call.ctx, removed, waitCfg()); !werr.ok()) {
        diags.AddWarning("The addresses are still attached to the server",
                         "Addresses " + idList(removed) + " have been taken off card " + slot +
                             ", but the platform has not detached them yet. Releasing such an address right now will "
                             "be refused - run terraform apply again in a minute.\n\n" +
                             werr.Message());
      }
    }

    auto rec = call.client.NicGet(call.ctx, serverID, slot);
    if (!rec.ok()) {
      diags.AddError("The card was changed, but could not be read",
                     rec.error().Message() + "\n\nThe next run will pick it up.");
      return;
    }
    applyNic(plan, *rec, serverID);
    resp.state.Set(plan, diags);
  }

  void remove(const Call& call, const nicModel& state, fw::DeleteResponse& resp) override {
    auto& diags = resp.diagnostics;
    const std::string slot = state.ID.ValueString();
    const int64_t serverID = state.ServerID.ValueInt64();

    auto env = call.client.NicDelete(call.ctx, serverID, slot);
    if (!env.ok()) {
      const base::Error& err = env.error();
      // A gone code means the card or its server no longer exists, so the deletion counts as done
      // with no message.
      if (isGone(err)) return;
      // interface_not_removable gets its own text with the slot filled in; any other code falls
      // through to the shared card texts.
      static const FailureText<"slot"> kRemoveTexts[] = {
          {"interface_not_removable", "The card the server was created with cannot be removed",
           "Card {slot} is created together with the server and lives exactly as long. Remove it from the "
           "configuration together with the server, or move it to another network instead of removing it.\n\n"},
      };
      if (!failureByKnownCode(diags, err, kRemoveTexts, {{"slot", slot}})) {
        diagnoseNicFailure(err, diags, "remove the card");
      }
      return;
    }
    // The delete response lists the addresses that stay billed, and the warning about them is
    // given before waiting on the task.
    const auto& billable = env->Data.BillableIps;
    if (!billable.empty()) {
      diags.AddWarning("The addresses of the removed card keep being billed",
                       "Card " + slot + " has been removed, its addresses " + idList(billable) +
                           " returned to the project's pool - and stay billed until they are released explicitly.");
    }

    // A failed wait is an error, except when the task record itself has vanished: then only a read
    // of the card can tell whether it is gone.
    if (auto werr = call.client.WaitTask(call.ctx, env->Task, waitCfg()); !werr.ok()) {
      if (!werr.Is(klclient::ErrTaskVanished())) {
        diags.AddError("Removing the card did not finish",
                       werr.Message() + "\n\nCard " + slot + " may still be in place - check the server's cards.");
        return;
      }
      // The task record is gone: only the card itself can tell.
      auto rec = call.client.NicGet(call.ctx, serverID, slot);
      // The card still reads back, so the removal did not happen and the resource must stay in
      // state.
      if (rec.ok()) {
        diags.AddError("The card was not removed", "The task record vanished and card " + slot +
                                                       " is still on the server. Run terraform apply again.");
        return;
      }
      // A read error other than a gone code cannot confirm the removal; only a gone answer lets
      // the deletion count as done.
      if (!isGone(rec.error())) {
        diags.AddError("Could not confirm that the card was removed",
                       "The task record vanished and card " + slot + " could not be read: " + rec.error().Message() +
                           "\n\nRun terraform apply again.");
        return;
      }
    }

    // Waits for the billable addresses to leave the server; a failure is only a warning because
    // the card is already removed.
    if (auto werr = call.client.WaitIpsDetached(call.ctx, billable, waitCfg()); !werr.ok()) {
      diags.AddWarning("The addresses are still attached to the server",
                       "Card " + slot + " has been removed, but the platform has not detached addresses " +
                           idList(billable) +
                           " yet. Releasing such an address right now will be refused - run terraform apply again in "
                           "a minute.\n\n" +
                           werr.Message());
    }
  }

 private:
  // Refuses addresses that do not exist or are taken before anything is
  // created: false once the refusal is in the diagnostics. A failed listing
  // leaves the check to the platform.
  bool checkIPsFree(const Call& call, const std::vector<int64_t>& ids, fw::Diagnostics& diags) {
    auto list = call.client.IpList(call.ctx);
    if (!list.ok()) {
      base::LogWarn("could not check the addresses before creating the card", {{"error", list.error().Message()}});
      return true;
    }
    // Maps each project address id to its record in the local list, which lives until the function
    // returns.
    std::map<int64_t, const klapi::Ip*> byID;
    for (const auto& ip : *list) byID[ip.Id] = &ip;
    for (int64_t id : ids) {
      const auto it = byID.find(id);
      if (it == byID.end()) {
        diags.AddError("The address was not found", "The project has no address " + std::to_string(id) +
                                                        ". Someone else's and a non-existent one answer the same "
                                                        "way - that is deliberate.");
        return false;
      }
      // An address with a server id is taken by a server, and attaching it again would be refused.
      if (it->second->ServerId.has_value()) {
        diags.AddError("The address is already attached to another server",
                       "Address " + std::to_string(id) + " is taken. Take it off there, or take a free one.");
        return false;
      }
    }
    return true;
  }

  static void diagnoseNicFailure(const base::Error& err, fw::Diagnostics& diags, const std::string& action) {
    static const FailureText<> texts[] = {
        {"ip_in_use", "The address is already attached to another server",
         "Take it off there, or take a free one.\n\n"},
        {"ip_not_found", "The address was not found",
         "The project has no such address. Someone else's and a non-existent one answer the same way - that is "
         "deliberate.\n\n"},
        {"network_not_found", "The network was not found",
         "The project has no private network with that ID, or the server has no public network available.\n\n"},
        {"server_unavailable", "Could not check the requested addresses",
         "The platform did not return the project's address list, and the card was NOT created - otherwise it would "
         "have come out without some of its addresses. Try again later.\n\n"},
        {"interface_limit_exceeded", "The server already has the maximum number of cards",
         "Remove a card you do not need, or attach the network to an existing one.\n\n"},
        {"interface_ips_not_allowed", "Public addresses are not possible on a private card",
         "The `ips` field applies only to a public card.\n\n"},
        {"network_config_unavailable", "Could not read the server's network settings",
         "The platform did not return the current settings of the cards, so the change never started: without them "
         "the fields you left out have nothing to be checked against. Try again later.\n\n"},
        {"interface_management_disabled", "This card cannot be configured through the API",
         "Router cards answer this way: the platform creates and keeps them itself when a network is attached. The "
         "same code comes back for a server of a type the public API does not serve.\n\n"},
    };
    // Known codes get their specific texts; the summary passed in is built from the action, as in
    // "Could not add the card".
    failureByCode(diags, err, texts, "Could not " + action);
  }
};

}  // namespace

// Gives the set's ids ascending for removedIDs and idList. An unknown set gives an empty vector,
// and unknown elements and numbers that do not fit int64 are skipped: {9, 2} gives [2 9].
std::vector<int64_t> int64SetValues(const fw::Value& set) {
  std::vector<int64_t> out;
  if (!set.IsKnown()) return out;
  for (const auto& e : set.Elements()) {
    if (!e.IsKnown()) continue;
    if (const auto v = e.AsNumber().ToInt64()) out.push_back(*v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool nicRestartChanges(const nicModel& prior, const nicModel& planned) {
  // Only the network, the public flag or the address set count as restart changes; firewall and
  // link_down never do.
  return !(prior.NetworkID == planned.NetworkID) || !(prior.Public == planned.Public) || !prior.IPs.Equals(planned.IPs);
}

// Overwrites the model with the platform's record. An absent MAC or network becomes a
// default-constructed value, and addresses are stored as a sorted set.
void applyNic(nicModel& m, const klapi::NetworkInterface& rec, int64_t serverID) {
  m.ServerID = ft::Int64Value(serverID);
  m.ID = ft::StringValue(rec.Id);
  m.Public = ft::BoolValue(rec.Public);
  m.Firewall = ft::BoolValue(rec.Firewall);
  m.LinkDown = ft::BoolValue(rec.LinkDown);
  m.MAC = rec.Mac ? ft::StringValue(*rec.Mac) : ft::String();
  m.NetworkID = rec.NetworkId ? ft::Int64Value(*rec.NetworkId) : ft::Int64();
  std::vector<int64_t> ids;
  if (rec.Ips) {
    for (const auto& ip : *rec.Ips) ids.push_back(ip.Id);
  }
  std::sort(ids.begin(), ids.end());
  // Addresses on the card give a set; none give null, unless the model already holds a known empty
  // set, which is kept as it is.
  if (!ids.empty()) {
    m.IPs = fw::Int64Set(ids);
  } else if (!(m.IPs.IsKnown() && m.IPs.Elements().empty())) {
    // An explicit `ips = []` stays an empty set: turning it into null would
    // contradict the configuration after every apply.
    m.IPs = fw::Value::Null(fw::Type::Set(fw::Type::Number()));
  }
}

// Joins the ids with single spaces inside brackets: [4 7] gives "[4 7]", and an empty vector gives
// "[]".
std::string idList(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); i++) {
    if (i > 0) out += " ";
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// Each call makes a new, independent resource instance.
std::unique_ptr<fw::Resource> NewNicResource() { return std::make_unique<nicResource>(); }

}  // namespace provider
