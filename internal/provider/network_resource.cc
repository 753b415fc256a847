/*
 * Implements the private network resource on top of ResourceSkeleton: the schema, the plan-time
 * checks, import, and create, read, update and delete through the platform client. Each write
 * answers with an envelope that may carry a task, and waitTaskDone waits for that task to finish.
 * Create cannot rely on the answer to name the network, so it lists network IDs before the POST
 * and afterwards looks the network up by name among the IDs that are new. Every record reaches the
 * model through applyNetwork. Refused calls become diagnostics through per-code failureByCode
 * tables.
 */
#include "internal/provider/network_resource.h"

#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "internal/provider/imports.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/patterns.h"
#include "internal/provider/platform_waits.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

namespace {

// Becomes the resource's documentation through describedBlock in Schema, as do the attribute
// descriptions below.
const char* const kResourceDescription =
    "A private network inside the project. Servers on it talk to each other whatever server type they run "
    "on.\n\nCreating, renaming, re-addressing and deleting a network take about two minutes each: the platform "
    "rolls the network out across every location of the project at once.\n\nThe name must be unique within the "
    "project: the platform's answer to a create usually carries no ID, and the provider finds its own network by "
    "its name.\n\nA server joins the network when it is created (the `networks` field of `kalvora_server`) or "
    "later with a card of its own (`kalvora_network_interface` with `network_id`).";

const char* const kIDDescription =
    "ID of the network. The same value goes into the `networks` field when creating a server.";

const char* const kNameDescription =
    "Name of the network, unique within the project: Latin letters, digits, a space and `. _ -`, at most 30 "
    "characters. A rename happens in place, leaves the servers on the network alone and also takes about two "
    "minutes.";

const char* const kCIDRDescription =
    "Subnet in CIDR form, for example `10.0.0.0/24`.\n\nThe subnet can only be changed on a FREE network: while "
    "servers are attached to it or a router serves it, the platform refuses the change. The provider says so while "
    "the plan is being built, not after it has touched the network.";

const char* const kIsDefaultDescription =
    "The network created with the project. It cannot be deleted, and a second one like it cannot be created "
    "through the API either.";

const char* const kRouterDescription =
    "The router serving this network: it hands out the addresses on it, routes its traffic out and holds the "
    "access rules. Null when no router serves the network. Read-only here: a router's base network is chosen when "
    "the router server is created (the `networks` field of its server), further networks are attached to a router "
    "through the platform's API.";

const char* const kRouterServerIDDescription = "ID of the router server.";
const char* const kRouterInterfaceDescription =
    "Router interface facing this network, in the router's own form (`eth2`).";

// Appended after the wait error when create's task fails, because the rollout may have stopped
// part-way.
const char* const kHalfCreated =
    "The network may have been left half-created: check the list of networks in the "
    "client area.";
// Appended after the wait error when the delete task fails.
const char* const kHalfDeleted =
    "The network may have been left deleted on only some of the project's locations: "
    "check its status in the client area.";

// Whether a value changed in the plan: another null, unknown or known status,
// or another text.
std::optional<std::string> changedText(const fw::types::String& planned, const fw::types::String& prior) {
  // Framework value equality also compares null and unknown status. An unchanged field yields
  // nullopt, and NetworkUpdate leaves that field out. For example, renaming "back" to "front" with
  // the same subnet gives name "front" and cidr nullopt, and the PATCH body carries only the name.
  if (planned == prior) return std::nullopt;
  return planned.ValueString();
}

}  // namespace

const std::map<std::string, fw::Type>& networkRouterAttrTypes() {
  // The function-local static is built once, on the first call; C++11 makes that initialization
  // thread-safe. The returned reference stays valid for the whole program.
  static const std::map<std::string, fw::Type> types = {
      {"server_id", fw::Type::Number()},
      {"name", fw::Type::String()},
      {"status", fw::Type::String()},
      {"interface", fw::Type::String()},
  };
  return types;
}

void networkModel::applyNetwork(const klapi::Network& rec) {
  // Every computed field is overwritten from the record, so a refresh also picks up a rename made
  // outside this provider.
  ID = fw::types::Int64Value(rec.Id);
  Name = fw::types::StringValue(rec.Name);
  CIDR = fw::types::StringValue(rec.Cidr);
  IsDefault = fw::types::BoolValue(rec.IsDefault);
  // Rebuilt from the shared map on each call, so the null and object values below carry exactly
  // the nested type that Schema declares.
  const fw::Type routerType = fw::Type::Object(networkRouterAttrTypes());
  if (!rec.Router) {
    // The tests show that a null router here takes planUpdate down the warning path rather than
    // the router error.
    Router = fw::Value::Null(routerType);
    return;
  }
  const klapi::NetworkRouter& r = *rec.Router;
  Router = fw::Value::Object(
      routerType, {
                      {"server_id", r.ServerId ? fw::Value::Int(*r.ServerId) : fw::Value::Null(fw::Type::Number())},
                      {"name", fw::Value::String(r.Name)},
                      {"status", fw::Value::String(r.Status)},
                      {"interface", fw::Value::String(r.Interface)},
                  });
}

void networkResource::Schema(fw::ResourceSchemaResponse& resp) {
  auto& s = describedBlock(resp.schema, kResourceDescription);
  const auto& p = patterns();
  // UseStateForUnknown keeps the prior ID in update plans instead of showing it as unknown until
  // apply.
  s.attributes["id"] = described(fw::Int64Attribute().Computed(), kIDDescription)
                           .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
  // Length is checked before the pattern. The tests accept exactly 30 characters and reject 31
  // characters and the empty string.
  s.attributes["name"] =
      described(fw::StringAttribute().Required(), kNameDescription)
          .Validators({
              fw::stringvalidator::LengthBetween(1, 30),
              matchesPattern(p.networkNamePattern,
                             "must contain only Latin letters, digits, a space and the characters . _ -"),
          });
  s.attributes["cidr"] = described(fw::StringAttribute().Required(), kCIDRDescription)
                             .Validators({
                                 fw::stringvalidator::LengthBetween(9, 18),
                                 matchesPattern(p.networkCIDRPattern, "must be a subnet written as 10.0.0.0/24"),
                             });
  s.attributes["is_default"] = described(fw::BoolAttribute().Computed(), kIsDefaultDescription);
  // Purely computed, so a configuration can never set it and plans copy it from the state.
  s.attributes["router"] =
      described(fw::SingleNestedAttribute(
                    {
                        {"server_id", described(fw::Int64Attribute().Computed(), kRouterServerIDDescription)},
                        {"name", fw::StringAttribute().Computed()},
                        {"status", fw::StringAttribute().Computed()},
                        {"interface", described(fw::StringAttribute().Computed(), kRouterInterfaceDescription)},
                    })
                    .Computed(),
                kRouterDescription);
  // The block's defaults come from the Timeouts field of networkModel, 20 minutes for each
  // operation.
  s.blocks["timeouts"] = timeoutsBlock<networkModel>();
}

// Only "network_not_found" counts as gone. A plain "not_found" stays an error. kClearedOnSuccess
// drops the private "adopted" flag after any successful update, including one that changes only
// the timeouts.
networkResource::networkResource()
    : ResourceSkeleton({.typeSuffix = "_network",
                        .goneCodes = {"network_not_found"},
                        .readFailure = "Could not read the private network",
                        .adoptedAfterUpdate = AdoptedAfterUpdate::kClearedOnSuccess}) {}

void networkResource::ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req,
                                 fw::ModifyPlanResponse& resp) {
  // The skeleton's modifyPlan is what reaches planDestroy and planUpdate below.
  modifyPlan(ctx, req, resp);
}

void networkResource::planDestroy(const PlanCall&, const networkModel& prior, fw::ModifyPlanResponse& resp) {
  // Only a known true value blocks the destroy. A state with a null is_default passes silently.
  // Failing at plan time stops the run before the API is called.
  if (prior.IsDefault.IsKnown() && prior.IsDefault.ValueBool()) {
    resp.diagnostics.AddError(
        "The default network cannot be deleted",
        "This network was created with the project, and the platform refuses to delete it. Remove the resource "
        "from the configuration together with the state (terraform state rm) if you no longer need to manage it "
        "from here.");
  }
}

void networkResource::planUpdate(const PlanCall&, const networkModel& plan, const networkModel& prior,
                                 fw::ModifyPlanResponse& resp) {
  // An unknown subnet cannot be judged yet, and an equal one means a rename at most, so neither
  // gets a diagnostic.
  if (plan.CIDR.IsUnknown() || plan.CIDR == prior.CIDR) return;
  // Any known router object counts, even one whose server_id is null.
  if (prior.Router.IsKnown()) {
    resp.diagnostics.AddError("The subnet cannot be changed while a router is attached to the network",
                              "The router hands out addresses from exactly this subnet, so the platform refuses the "
                              "change.\n\nDetach the router, change the subnet, attach it back - or put the previous "
                              "subnet value back.");
    return;
  }
  // A warning, not an error, because attached servers are not counted. The apply then either
  // succeeds or comes back as network_in_use.
  resp.diagnostics.AddWarning(
      "The subnet can only be changed on a free network",
      "The platform will refuse the change if even one server is attached to the network. The provider does not "
      "know this in advance: it deliberately does not read the number of attached servers - counting costs seconds "
      "on every refresh, and its result goes stale before the change is applied anyway.");
}

void networkResource::importID(const Call&, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) {
  // Per the tests, an ID that is not a positive integer ("0", "-3", "net-11", the empty string)
  // fails without any HTTP call.
  importInt64ID(req, resp, "private network");
}

void networkResource::create(const Call& call, networkModel& plan, fw::CreateResponse& resp) {
  // The answer usually names no network: what existed before tells the new
  // one apart from an older network of the same name.
  auto before = call.client.NetworkIDs(call.ctx);
  // Only logged. With no list, FindNetworkByName gets nullptr and may return an older network that
  // has the same name.
  if (!before.ok()) {
    base::LogWarn("could not list the networks before creating one", {{"error", before.error().Message()}});
  }

  const std::string& name = plan.Name.ValueString();
  auto env = call.client.NetworkCreate(call.ctx, name, plan.CIDR.ValueString());
  if (!env.ok()) {
    // {name} is filled in with the Go-quoted name, so "back" appears as "back" in quotes. Codes
    // not in the table fall back to the generic summary.
    static const FailureText<"name"> kTexts[] = {
        {"network_name_taken", "The network name is already taken",
         "The project already has a network named {name}. The name must be unique: the create response carries no "
         "ID, and the provider finds its own network precisely by name.\n\nTake another name, or import the "
         "existing network: terraform import <resource address> <network ID> (tofu import in OpenTofu).\n\n"},
    };
    failureByCode(resp.diagnostics, env.error(), kTexts, "Could not create the private network",
                  {{"name", fw::GoQuote(name)}});
    return;
  }

  klapi::Network rec;
  // The record is used directly only when the envelope is done and carries data. A record that
  // arrives with a pending task may be a placeholder, such as ID 0 with empty fields.
  if (!env->Done() || !env->Data) {
    // A cancelled context or a failed task ends here, before any network is searched for.
    if (auto werr = waitTaskDone(call.ctx, call.client, env->Task); !werr.ok()) {
      resp.diagnostics.AddError("The platform did not finish creating the network",
                                werr.Message() + "\n\n" + kHalfCreated);
      return;
    }
    // The outer result reports a failed list; the inner optional is empty when no new network has
    // this name.
    auto found = call.client.FindNetworkByName(call.ctx, name, before.ok() ? &*before : nullptr);
    if (!found.ok()) {
      resp.diagnostics.AddError("Could not find the created network", found.error().Message());
      return;
    }
    if (!found->has_value()) {
      resp.diagnostics.AddError(
          "The created network was not found",
          "The task finished, but there is no network named " + fw::GoQuote(name) +
              " among the new ones.\n\nThis happens when the background work broke down after it had already "
              "reported success. Check the list of networks in the client area: if the network is there, import it "
              "with terraform import (tofu import in OpenTofu), if it is not - run terraform apply again.");
      return;
    }
    // The first dereference unwraps the result and the second the optional.
    rec = std::move(**found);
  } else {
    rec = std::move(*env->Data);
  }

  plan.applyNetwork(rec);
  if (resp.diagnostics.HasError()) return;
  // State is written only here, so every earlier return leaves the resource absent from state.
  resp.state.Set(plan, resp.diagnostics);
}

base::Error networkResource::read(const Call& call, networkModel& state, fw::ReadResponse&) {
  // The error goes back unchanged. The skeleton compares it with goneCodes to decide between
  // removing the resource and failing with readFailure.
  auto rec = call.client.NetworkGet(call.ctx, state.ID.ValueInt64());
  if (!rec.ok()) return rec.error();
  state.applyNetwork(*rec);
  return {};
}

void networkResource::update(const Call& call, networkModel& plan, const networkModel& prior,
                             fw::UpdateResponse& resp) {
  // The ID is taken from the prior state, not the plan, so the state always keeps the network's
  // existing ID.
  plan.ID = prior.ID;
  const int64_t id = prior.ID.ValueInt64();
  const auto name = changedText(plan.Name, prior.Name);
  const auto cidr = changedText(plan.CIDR, prior.CIDR);
  // With neither field changed, for example when only the timeouts changed, no PATCH is sent and
  // no task is awaited.
  if (name || cidr) {
    auto env = call.client.NetworkUpdate(call.ctx, id, name, cidr);
    if (!env.ok()) {
      diagnoseUpdateFailure(env.error(), resp.diagnostics);
      return;
    }
    // The record in the PATCH answer is ignored. The state comes from the GET below, after the
    // task.
    if (auto werr = waitTaskDone(call.ctx, call.client, env->Task); !werr.ok()) {
      resp.diagnostics.AddError("The platform did not finish changing the network", werr.Message());
      return;
    }
  }

  // Also after a change of time-outs alone: the state shows what the
  // platform holds now.
  auto rec = call.client.NetworkGet(call.ctx, id);
  if (!rec.ok()) {
    resp.diagnostics.AddError("Could not read the network back after the change", rec.error().Message());
    return;
  }
  // Name, subnet and router come from the platform's answer, not from the plan.
  plan.applyNetwork(*rec);
  if (resp.diagnostics.HasError()) return;
  resp.state.Set(plan, resp.diagnostics);
}

void networkResource::remove(const Call& call, const networkModel& state, fw::DeleteResponse& resp) {
  auto env = call.client.NetworkDelete(call.ctx, state.ID.ValueInt64());
  if (!env.ok()) {
    // A network that is already gone counts as deleted, so the delete succeeds without a
    // diagnostic.
    if (isGone(env.error())) return;
    diagnoseDeleteFailure(env.error(), resp.diagnostics);
    return;
  }
  // A failed wait leaves the error in the diagnostics.
  if (auto werr = waitTaskDone(call.ctx, call.client, env->Task); !werr.ok()) {
    resp.diagnostics.AddError("Deleting the network did not finish", werr.Message() + "\n\n" + kHalfDeleted);
  }
}

void networkResource::diagnoseUpdateFailure(const base::Error& err, fw::Diagnostics& diags) {
  // Codes not in the table get the generic summary. The tests show the platform's own text
  // following the detail given here.
  static const FailureText<> kTexts[] = {
      {"network_in_use", "The subnet cannot be changed while servers are attached to the network",
       "Take the servers off this network, or put the previous subnet value back.\n\n"},
      {"network_has_router", "The subnet cannot be changed while a router is attached to the network",
       "The router hands out addresses from exactly this subnet. Detach it, change the subnet, attach it back.\n\n"},
      {"network_name_taken", "The network name is already taken",
       "The project already has a network with this name.\n\n"},
  };
  failureByCode(diags, err, kTexts, "Could not change the private network");
}

void networkResource::diagnoseDeleteFailure(const base::Error& err, fw::Diagnostics& diags) {
  // Only the three listed codes get specific advice; any other code gets the generic summary.
  static const FailureText<> kTexts[] = {
      {"network_in_use", "Servers are attached to the network",
       "Destroy the servers sitting on this network first, or remove this network's card from them.\n\n"},
      {"network_has_router", "A router is attached to the network",
       "Detach the router from the network first. The router's own base network cannot be detached at all - it "
       "goes away only together with the router itself.\n\n"},
      {"network_is_default", "The default network cannot be deleted",
       "This network was created with the project. Remove the resource from the state (terraform state rm) if you "
       "no longer need to manage it from here.\n\n"},
  };
  failureByCode(diags, err, kTexts, "Could not delete the private network");
}

std::unique_ptr<fw::Resource> NewNetworkResource() { return std::make_unique<networkResource>(); }

}  // namespace provider
