#include "internal/provider/router_port_forward_resource.h"

#include <functional>

#include "internal/klclient/problem.h"
#include "internal/provider/base.h"
#include "internal/provider/patterns.h"
#include "internal/provider/router_common.h"
#include "internal/provider/validators.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

void routerForwardModel::applyForward(const klapi::RouterPortForward& rec, int64_t serverID) {
  ID = fw::types::Int64Value(rec.Id);
  Priority = fw::types::Int64Value(rec.Priority);
  ServerID = fw::types::Int64Value(serverID);
  PublicPort = fw::types::StringValue(rec.PublicPort);
  Target = fw::types::StringValue(rec.Target);
  Protocol = fw::types::StringValue(rec.Protocol.str());
  TargetPort = routerTextOrNull(rec.TargetPort);
  Source = routerTextOrNull(rec.Source);
  Description = routerTextOrNull(rec.Description);
  Interface = routerTextOrNull(rec.Interface);
  Enabled = fw::types::BoolValue(rec.Enabled);
  Editable = fw::types::BoolValue(rec.Editable);
  Extra = stringListValue(rec.Extra);
}

namespace {

const char* const kResourceDescription =
    "One port forward of a router: traffic that arrives on a public port of the router is sent to a server "
    "inside one of the router's private networks. Like `kalvora_router_firewall_rule`, every forward is a "
    "resource of its own, addressed by its number (`priority`) on the router; forwards are checked in ascending "
    "number order and the first match wins.\n\n"
    "Two forwards with overlapping public ports are both accepted and the lower number applies; neither the "
    "platform nor this resource checks the overlap.\n\n"
    "The public port may not cover the router's management port, the reserved port 55443, or the port of the "
    "router's WireGuard or OpenVPN tunnel (even while the tunnel is switched off). The target must lie inside a "
    "private network attached to this router and must not be the router itself. The platform enforces these "
    "rules; the resource explains its refusals.";

const char* const kPriorityDescription =
    "Forward number, 2000 to 999000; lower numbers are checked first. Omit it and the platform takes the LOWEST "
    "free number of the row 2000, 2010, 2020, ... Cannot be changed on an existing forward: a different number "
    "recreates the resource.";

fw::Attribute described(fw::Attribute a, const std::string& text) {
  a.Description(text).MarkdownDescription(text);
  return a;
}

void putText(klclient::RouterFields& body, const char* name, const fw::types::String& v) {
  if (v.IsNull()) {
    body[name] = nullptr;
  } else {
    body[name] = v.ValueString();
  }
}

void putIfKnown(klclient::RouterFields& body, const char* name, const fw::types::String& v) {
  if (v.IsKnown()) body[name] = v.ValueString();
}

void removeAdopted(fw::PrivateState& priv, fw::Diagnostics& diags) { priv.SetKey(kAdoptedKey, "", diags); }

class routerForwardResource final : public baseResource, public fw::ResourceWithImportState {
 public:
  void Metadata(const fw::ResourceMetadataRequest& req, fw::ResourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_router_port_forward";
  }

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = resp.schema.block;
    s.description = kResourceDescription;
    s.markdown_description = kResourceDescription;
    const auto& p = patterns();
    auto& a = s.attributes;
    a["id"] = described(fw::Int64Attribute().Computed().PlanModifiers({fw::planmodifier::UseStateForUnknown()}),
                        "Forward number on the router - the same value as `priority`.");
    a["server_id"] = described(fw::Int64Attribute()
                                   .Required()
                                   .Validators({fw::int64validator::AtLeast(1)})
                                   .PlanModifiers({fw::planmodifier::RequiresReplace()}),
                               "The router the forward belongs to. Changing this field recreates the resource.");
    a["priority"] = described(fw::Int64Attribute()
                                  .Optional()
                                  .Computed()
                                  .Validators({fw::int64validator::Between(2000, 999000)})
                                  .PlanModifiers({fw::planmodifier::UseStateForUnknown(),
                                                  fw::planmodifier::RequiresReplaceIfConfigured()}),
                              kPriorityDescription);
    a["public_port"] = described(
        fw::StringAttribute().Required().Validators(
            {fw::stringvalidator::LengthBetween(1, 200),
             matchesPattern(p.portListPattern, "a port, a comma-separated list or a dash range: 2222, 8080,8443, "
                                               "10000-20000")}),
        "Port on the router's public address AS TEXT: a number, a comma-separated list or a range WITH A DASH "
        "(`2222`, `8080,8443`, `10000-20000`), up to 200 characters.");
    a["target"] = described(fw::StringAttribute().Required().Validators({ipv4OnlyValidator()}),
                            "IPv4 address of the server inside a private network of this router, without a prefix.");
    a["target_port"] = described(
        fw::StringAttribute().Optional().Validators(
            {matchesPattern(p.singlePortPattern, "must be a single port number, 1 to 5 digits")}),
        "A single port on the target (a list or a range is not accepted here). Not set means the same port the "
        "traffic arrived on.");
    a["protocol"] = described(fw::StringAttribute()
                                  .Optional()
                                  .Computed()
                                  .Default(fw::Value::String("tcp"))
                                  .Validators({fw::stringvalidator::OneOf({"tcp", "udp", "tcp_udp"})}),
                              "`tcp`, `udp` or `tcp_udp`. Defaults to `tcp`, and the default is declared here so "
                              "that it is visible in the plan.");
    a["source"] = described(fw::StringAttribute().Optional().Validators({ipv4OrPrefixValidator()}),
                            "IPv4 address or IPv4/prefix allowed to use the forward. Not set means anyone.");
    a["enabled"] = described(fw::BoolAttribute().Optional().Computed().Default(fw::Value::Bool(true)),
                             "A disabled forward stays on the router and does nothing. Enabled by default.");
    a["description"] = described(fw::StringAttribute().Optional().Validators(
                                     {fw::stringvalidator::UTF8LengthBetween(1, 120), noControlCharsValidator(),
                                      noEdgeSpaceValidator()}),
                                 "A note on the forward, up to 120 characters, without control characters.");
    a["interface"] = described(fw::StringAttribute().Computed(),
                               "Router interface the forward listens on. Read-only: a new forward always listens on "
                               "the public interface; not set on older forwards means any.");
    a["editable"] = described(fw::BoolAttribute().Computed(),
                              "False when the forward carries conditions this API cannot express (`extra` is "
                              "non-empty): it can only be read and deleted.");
    a["extra"] = described(fw::ListAttribute(fw::Type::String()).Computed(),
                           "Conditions outside this API's model, in the router's own words. Empty for forwards "
                           "created through Terraform.");
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importRouterRuleID(ctx, req.id, resp, "router port forward");
  }

  void Create(const base::Context& ctx, const fw::CreateRequest& req, fw::CreateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerForwardModel m;
    req.plan.Get(m, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t server = m.ServerID.ValueInt64();
    auto lock = lockServer(server);

    klclient::RouterFields body;
    body["public_port"] = m.PublicPort.ValueString();
    body["target"] = m.Target.ValueString();
    body["enabled"] = m.Enabled.ValueBool();
    if (m.Priority.IsKnown()) body["priority"] = m.Priority.ValueInt64();
    putIfKnown(body, "protocol", m.Protocol);
    putIfKnown(body, "target_port", m.TargetPort);
    putIfKnown(body, "source", m.Source);
    putIfKnown(body, "description", m.Description);

    auto [env, err] = client->RouterPortForwardCreate(ctx, server, body);
    if (!err.ok()) {
      diagnoseFailure(resp.diagnostics, err, server, "Could not create the port forward");
      if (klclient::ErrorCode(err) == "router_unreachable") {
        const std::string id = std::to_string(server);
        resp.diagnostics.AddError(
            "The forward may have been created",
            "The router did not answer the read-back after the change. If the forward appears in GET "
            "/v1/servers/" +
                id + "/router/port-forwards, import it instead of creating a second one: terraform import "
                     "<resource address> " +
                id + ",<forward number> (tofu import in OpenTofu)");
      }
      return;
    }
    m.applyForward(env.Data, server);
    warnUnsaved(resp.diagnostics, env.Saved,
                "port forward " + std::to_string(env.Data.Priority) + " of router " + std::to_string(server));
    resp.state.Set(m, resp.diagnostics);
  }

  void Read(const base::Context& ctx, const fw::ReadRequest& req, fw::ReadResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    routerForwardModel m;
    req.state.Get(m, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t server = m.ServerID.ValueInt64();
    auto [rec, err] = client->RouterPortForwardGet(ctx, server, m.ID.ValueInt64());
    if (!err.ok()) {
      if (klclient::Gone(err, "router_rule_not_found") || klclient::Gone(err, "server_not_found")) {
        resp.state.RemoveResource();
      } else if (klclient::Gone(err, "not_found")) {
        serviceGoneDiag(resp.diagnostics, err);
      } else if (!routerFailureDiag(resp.diagnostics, err, server)) {
        resp.diagnostics.AddError("Could not read the port forward", err.Message());
      }
      return;
    }
    m.applyForward(rec, server);
    resp.state.Set(m, resp.diagnostics);
  }

  void Update(const base::Context& ctx, const fw::UpdateRequest& req, fw::UpdateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerForwardModel m, prior;
    req.plan.Get(m, resp.diagnostics);
    req.state.Get(prior, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    m.ID = prior.ID;
    m.Priority = prior.Priority;
    const int64_t server = prior.ServerID.ValueInt64();
    auto lock = lockServer(server);

    klclient::RouterFields body;
    const std::pair<const char*, fw::types::String routerForwardModel::*> texts[] = {
        {"public_port", &routerForwardModel::PublicPort}, {"target", &routerForwardModel::Target},
        {"target_port", &routerForwardModel::TargetPort}, {"protocol", &routerForwardModel::Protocol},
        {"source", &routerForwardModel::Source},          {"description", &routerForwardModel::Description},
    };
    for (const auto& [name, field] : texts) {
      if (m.*field != prior.*field) putText(body, name, m.*field);
    }
    if (m.Enabled != prior.Enabled) body["enabled"] = m.Enabled.ValueBool();

    if (body.empty()) {
      m.Interface = prior.Interface;
      m.Editable = prior.Editable;
      m.Extra = prior.Extra;
      resp.state.Set(m, resp.diagnostics);
      removeAdopted(resp.private_state, resp.diagnostics);
      return;
    }

    auto [env, err] = client->RouterPortForwardUpdate(ctx, server, prior.ID.ValueInt64(), body);
    if (!err.ok()) {
      if (klclient::ErrorCode(err) == "router_unreachable") {
        readBackAfterFailure(ctx, server, prior.ID.ValueInt64(), m,
                             [&](routerForwardModel& read) { resp.state.Set(read, resp.diagnostics); });
      }
      diagnoseFailure(resp.diagnostics, err, server, "Could not change the port forward");
      return;
    }
    m.applyForward(env.Data, server);
    warnUnsaved(resp.diagnostics, env.Saved,
                "port forward " + std::to_string(prior.ID.ValueInt64()) + " of router " + std::to_string(server));
    resp.state.Set(m, resp.diagnostics);
    removeAdopted(resp.private_state, resp.diagnostics);
  }

  void Delete(const base::Context& ctx, const fw::DeleteRequest& req, fw::DeleteResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerForwardModel m;
    req.state.Get(m, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t server = m.ServerID.ValueInt64();
    auto lock = lockServer(server);
    auto [env, err] = client->RouterPortForwardDelete(ctx, server, m.ID.ValueInt64());
    if (!err.ok()) {
      if (klclient::Gone(err, "router_rule_not_found") || klclient::Gone(err, "server_not_found")) return;
      diagnoseFailure(resp.diagnostics, err, server, "Could not delete the port forward");
      return;
    }
    warnUnsaved(resp.diagnostics, env.Saved,
                "the deleted port forward " + std::to_string(m.ID.ValueInt64()) + " of router " +
                    std::to_string(server));
  }

 private:
  // Exactly one error for a failed write: the router-wide codes first, then
  // the forward's own, else the caller's summary.
  static void diagnoseFailure(fw::Diagnostics& diags, const base::Error& err, int64_t server,
                              const std::string& fallback) {
    if (routerFailureDiag(diags, err, server)) return;
    const std::string code = klclient::ErrorCode(err);
    const std::string text = err.Message();
    if (code == "invalid_request" || code == "invalid_router_rule") {
      diags.AddError("The platform rejected the forward",
                     "The text of the refusal names the field that did not pass.\n\n" + text);
    } else if (code == "router_port_vpn") {
      diags.AddError("The public port covers the port of a VPN tunnel",
                     "The WireGuard or OpenVPN tunnel of this router keeps its port even while switched off. Choose "
                     "another public port.\n\n" +
                         text);
    } else if (code == "router_rule_taken") {
      diags.AddError("The forward number is already taken",
                     "Another forward on the router has this number. Pick another priority, or import the existing "
                     "forward: terraform import <resource address> " +
                         std::to_string(server) + ",<forward number> (tofu import in OpenTofu).\n\n" + text);
    } else if (code == "invalid_rule_number") {
      diags.AddError("The forward number is outside the allowed band",
                     "Priority must be between 2000 and 999000.\n\n" + text);
    } else if (code == "router_port_reserved") {
      diags.AddError("The public port covers the router's management port",
                     "Such a forward would make the router unmanageable. Choose another public port.\n\n" + text);
    } else if (code == "router_target_is_router") {
      diags.AddError("The target is the router itself",
                     "The router listens for management on all of its addresses; forward to a server inside a "
                     "private network instead.\n\n" +
                         text);
    } else if (code == "router_rule_not_editable") {
      diags.AddError("The forward cannot be changed through the API",
                     "It carries conditions outside this API's model (see `extra`): it was created inside the router "
                     "by hand. Change it there, or delete it and describe it anew here.\n\n" +
                         text);
    } else if (code == "router_rule_limit_reached") {
      diags.AddError("No free forward numbers left on the router", text);
    } else if (code == "router_target_not_in_network") {
      diags.AddError("The target is outside the router's networks",
                     "The target must lie inside a private network attached to this router - otherwise the router "
                     "would relay traffic for strangers.\n\n" +
                         text);
    } else {
      diags.AddError(fallback, text);
    }
  }

  // After router_unreachable the change may have landed: read the forward
  // back after a short pause (not cut short by a stop request) and keep
  // what the router reports.
  void readBackAfterFailure(const base::Context& ctx, int64_t server, int64_t number, routerForwardModel& m,
                            const std::function<void(routerForwardModel&)>& store) {
    (void)client->waitEnv().clock->Sleep(base::WithoutCancel(ctx), std::chrono::seconds(2));
    auto [rec, err] = client->RouterPortForwardGet(ctx, server, number);
    if (!err.ok()) return;
    m.applyForward(rec, server);
    store(m);
  }
};

}  // namespace

std::unique_ptr<fw::Resource> NewRouterForwardResource() { return std::make_unique<routerForwardResource>(); }

}  // namespace provider
