#include "internal/provider/router_firewall_rule_resource.h"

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

void routerRuleModel::applyRule(const klapi::RouterFirewallRule& rec, int64_t serverID) {
  ID = fw::types::Int64Value(rec.Id);
  Priority = fw::types::Int64Value(rec.Priority);
  ServerID = fw::types::Int64Value(serverID);
  Action = fw::types::StringValue(rec.Action.str());
  Protocol = routerTextOrNull(rec.Protocol ? std::optional<std::string>(rec.Protocol->str()) : std::nullopt);
  Interface = routerTextOrNull(rec.Interface);
  Source = routerTextOrNull(rec.Source);
  Destination = routerTextOrNull(rec.Destination);
  SourcePort = routerTextOrNull(rec.SourcePort);
  DestinationPort = routerTextOrNull(rec.DestinationPort);
  Description = routerTextOrNull(rec.Description);
  Enabled = fw::types::BoolValue(rec.Enabled);
  Editable = fw::types::BoolValue(rec.Editable);
  Extra = stringListValue(rec.Extra);
}

namespace {

const char* const kResourceDescription =
    "One access rule of a router's firewall. Unlike `kalvora_server_firewall`, where the whole rule set is one "
    "resource, every router rule is a resource of its own, addressed by its number (`priority`) on the router; "
    "the number does not shift when a neighbouring rule is deleted.\n\n"
    "The router checks rules in ascending number order and the first matching rule wins. Terraform creates "
    "resources in parallel and rules without a number get free numbers in an arbitrary order, so give each rule "
    "a `priority` whenever the order matters.\n\n"
    "Rules made inside the router by hand are visible too. Those with settings this API cannot express "
    "(`extra` non-empty, `editable = false`) can be imported and deleted but not changed; a hand-made rule that "
    "fits these fields is changed like any other.\n\n"
    "The first `drop` or `reject` rule also switches the router to stateful filtering (replies to established "
    "connections pass). The rules filter traffic passing THROUGH the router, not traffic to the router itself: "
    "a `drop` on `eth0` does not stop the router answering a ping.\n\n"
    "A forwarded connection reaches the rules after the port forward, with the target's address and port. To "
    "let a forward 2222 -> 10.0.0.5:22 through, write an `accept` rule for `tcp` to 10.0.0.5 port 22; a rule on "
    "the public port 2222 matches nothing (and together with a final \"drop the rest\" it cuts off your own "
    "forward).";

const char* const kPriorityDescription =
    "Rule number, 2000 to 999000; lower numbers are checked first. Omit it and the platform takes the LOWEST "
    "free number of the row 2000, 2010, 2020, ... - so a rule without a number may land BEFORE the existing "
    "ones if a lower slot of the row is free.\n\nThe number cannot be changed on an existing rule, so setting a "
    "different one recreates the resource. A freed number of the row is taken again by the next rule without a "
    "number; a number outside the row (2015) is taken only when named explicitly.";

const char* const kInterfaceDescription =
    "Router interface the traffic arrives on, in the router's own names: `eth0` is the public side, `eth1` and "
    "up are the private networks (listed by GET /v1/servers/{id}/router/networks). Not set means any. Tunnel "
    "interfaces are not accepted.";

const char* const kPortMessage = "a port, a comma-separated list or a dash range: 22, 80,443, 10000-20000";

fw::Attribute described(fw::Attribute a, const std::string& text) {
  a.Description(text).MarkdownDescription(text);
  return a;
}

// Adds a text member to a write body: the text, or null for a removed value.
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

class routerRuleResource final : public baseResource, public fw::ResourceWithImportState {
 public:
  void Metadata(const fw::ResourceMetadataRequest& req, fw::ResourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_router_firewall_rule";
  }

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = resp.schema.block;
    s.description = kResourceDescription;
    s.markdown_description = kResourceDescription;
    const auto& p = patterns();
    auto& a = s.attributes;
    a["id"] = described(fw::Int64Attribute().Computed().PlanModifiers({fw::planmodifier::UseStateForUnknown()}),
                        "Rule number on the router - the same value as `priority`.");
    a["server_id"] = described(fw::Int64Attribute()
                                   .Required()
                                   .Validators({fw::int64validator::AtLeast(1)})
                                   .PlanModifiers({fw::planmodifier::RequiresReplace()}),
                               "The router the rule belongs to. A rule cannot move to another router: changing "
                               "this field recreates the resource.");
    a["priority"] = described(fw::Int64Attribute()
                                  .Optional()
                                  .Computed()
                                  .Validators({fw::int64validator::Between(2000, 999000)})
                                  .PlanModifiers({fw::planmodifier::UseStateForUnknown(),
                                                  fw::planmodifier::RequiresReplaceIfConfigured()}),
                              kPriorityDescription);
    a["action"] = described(
        fw::StringAttribute().Required().Validators({fw::stringvalidator::OneOf({"accept", "drop", "reject"})}),
        "`accept`, `drop` or `reject`.");
    a["protocol"] = described(
        fw::StringAttribute().Optional().Validators(
            {fw::stringvalidator::OneOf({"tcp", "udp", "tcp_udp", "icmp"})}),
        "`tcp`, `udp`, `tcp_udp` or `icmp`. Not set means any protocol. A port requires `tcp`, `udp` or `tcp_udp`.");
    a["interface"] = described(
        fw::StringAttribute().Optional().Validators({matchesPattern(p.routerInterfacePattern, "must be eth0, eth1, ...")}),
        kInterfaceDescription);
    a["source"] = described(fw::StringAttribute().Optional().Validators({ipv4OrPrefixValidator()}),
                            "IPv4 address or IPv4/prefix the traffic comes from. Not set means any.");
    a["destination"] = described(fw::StringAttribute().Optional().Validators({ipv4OrPrefixValidator()}),
                                 "IPv4 address or IPv4/prefix the traffic goes to. Not set means any. For a "
                                 "forwarded connection this is the forward's target address, not the router's "
                                 "public one.");
    const auto portValidators = [&] {
      return std::vector<fw::ValidatorPtr>{fw::stringvalidator::LengthBetween(1, 200),
                                           matchesPattern(p.portListPattern, kPortMessage)};
    };
    a["source_port"] = described(fw::StringAttribute().Optional().Validators(portValidators()),
                                 "Source port AS TEXT: a number, a comma-separated list or a range WITH A DASH "
                                 "(`22`, `80,443`, `10000-20000`), up to 200 characters. Requires `protocol`.");
    a["destination_port"] = described(fw::StringAttribute().Optional().Validators(portValidators()),
                                      "Destination port, in the same form as `source_port`. Requires `protocol`. "
                                      "For a forwarded connection this is the target port (`22` for `2222 -> "
                                      "10.0.0.5:22`), not the public one.");
    a["enabled"] = described(fw::BoolAttribute().Optional().Computed().Default(fw::Value::Bool(true)),
                             "A disabled rule stays on the router and does nothing. Enabled by default.");
    a["description"] = described(fw::StringAttribute().Optional().Validators(
                                     {fw::stringvalidator::UTF8LengthBetween(1, 120), noControlCharsValidator(),
                                      noEdgeSpaceValidator()}),
                                 "A note on the rule, up to 120 characters, without control characters.");
    a["editable"] = described(fw::BoolAttribute().Computed(),
                              "False when the rule carries conditions this API cannot express (`extra` is "
                              "non-empty): such a rule was created inside the router by hand and can only be read "
                              "and deleted.");
    a["extra"] = described(fw::ListAttribute(fw::Type::String()).Computed(),
                           "Conditions of the rule outside this API's model, in the router's own words. Empty for "
                           "rules created through Terraform.");
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importRouterRuleID(ctx, req.id, resp, "router firewall rule");
  }

  void Create(const base::Context& ctx, const fw::CreateRequest& req, fw::CreateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerRuleModel m;
    req.plan.Get(m, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t server = m.ServerID.ValueInt64();
    auto lock = lockServer(server);

    klclient::RouterFields body;
    body["action"] = m.Action.ValueString();
    body["enabled"] = m.Enabled.ValueBool();
    if (m.Priority.IsKnown()) body["priority"] = m.Priority.ValueInt64();
    putIfKnown(body, "protocol", m.Protocol);
    putIfKnown(body, "interface", m.Interface);
    putIfKnown(body, "source", m.Source);
    putIfKnown(body, "destination", m.Destination);
    putIfKnown(body, "source_port", m.SourcePort);
    putIfKnown(body, "destination_port", m.DestinationPort);
    putIfKnown(body, "description", m.Description);

    auto [env, err] = client->RouterFirewallRuleCreate(ctx, server, body);
    if (!err.ok()) {
      diagnoseFailure(resp.diagnostics, err, server, "Could not create the router rule");
      if (klclient::ErrorCode(err) == "router_unreachable") {
        const std::string id = std::to_string(server);
        resp.diagnostics.AddError(
            "The rule may have been created",
            "The router did not answer the read-back after the change. If the rule appears in GET /v1/servers/" +
                id + "/router/firewall-rules, import it instead of creating a second one: terraform import "
                     "<resource address> " +
                id + ",<rule number> (tofu import in OpenTofu)");
      }
      return;
    }
    m.applyRule(env.Data, server);
    warnUnsaved(resp.diagnostics, env.Saved,
                "rule " + std::to_string(env.Data.Priority) + " of router " + std::to_string(server));
    resp.state.Set(m, resp.diagnostics);
  }

  void Read(const base::Context& ctx, const fw::ReadRequest& req, fw::ReadResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    routerRuleModel m;
    req.state.Get(m, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t server = m.ServerID.ValueInt64();
    auto [rec, err] = client->RouterFirewallRuleGet(ctx, server, m.ID.ValueInt64());
    if (!err.ok()) {
      if (klclient::Gone(err, "router_rule_not_found") || klclient::Gone(err, "server_not_found")) {
        resp.state.RemoveResource();
      } else if (klclient::Gone(err, "not_found")) {
        serviceGoneDiag(resp.diagnostics, err);
      } else if (!routerFailureDiag(resp.diagnostics, err, server)) {
        resp.diagnostics.AddError("Could not read the router rule", err.Message());
      }
      return;
    }
    m.applyRule(rec, server);
    resp.state.Set(m, resp.diagnostics);
  }

  void Update(const base::Context& ctx, const fw::UpdateRequest& req, fw::UpdateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerRuleModel m, prior;
    req.plan.Get(m, resp.diagnostics);
    req.state.Get(prior, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    m.ID = prior.ID;
    m.Priority = prior.Priority;
    const int64_t server = prior.ServerID.ValueInt64();
    auto lock = lockServer(server);

    klclient::RouterFields body;
    if (m.Action != prior.Action) body["action"] = m.Action.ValueString();
    if (m.Enabled != prior.Enabled) body["enabled"] = m.Enabled.ValueBool();
    const std::pair<const char*, fw::types::String routerRuleModel::*> texts[] = {
        {"protocol", &routerRuleModel::Protocol},       {"interface", &routerRuleModel::Interface},
        {"source", &routerRuleModel::Source},           {"destination", &routerRuleModel::Destination},
        {"source_port", &routerRuleModel::SourcePort},  {"destination_port", &routerRuleModel::DestinationPort},
        {"description", &routerRuleModel::Description},
    };
    for (const auto& [name, field] : texts) {
      if (m.*field != prior.*field) putText(body, name, m.*field);
    }

    if (body.empty()) {
      m.Editable = prior.Editable;
      m.Extra = prior.Extra;
      resp.state.Set(m, resp.diagnostics);
      removeAdopted(resp.private_state, resp.diagnostics);
      return;
    }

    auto [env, err] = client->RouterFirewallRuleUpdate(ctx, server, prior.ID.ValueInt64(), body);
    if (!err.ok()) {
      if (klclient::ErrorCode(err) == "router_unreachable") {
        readBackAfterFailure(ctx, server, prior.ID.ValueInt64(), m,
                             [&](routerRuleModel& read) { resp.state.Set(read, resp.diagnostics); });
      }
      diagnoseFailure(resp.diagnostics, err, server, "Could not change the router rule");
      return;
    }
    m.applyRule(env.Data, server);
    warnUnsaved(resp.diagnostics, env.Saved,
                "rule " + std::to_string(prior.ID.ValueInt64()) + " of router " + std::to_string(server));
    resp.state.Set(m, resp.diagnostics);
    removeAdopted(resp.private_state, resp.diagnostics);
  }

  void Delete(const base::Context& ctx, const fw::DeleteRequest& req, fw::DeleteResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerRuleModel m;
    req.state.Get(m, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t server = m.ServerID.ValueInt64();
    auto lock = lockServer(server);
    auto [env, err] = client->RouterFirewallRuleDelete(ctx, server, m.ID.ValueInt64());
    if (!err.ok()) {
      if (klclient::Gone(err, "router_rule_not_found") || klclient::Gone(err, "server_not_found")) return;
      diagnoseFailure(resp.diagnostics, err, server, "Could not delete the router rule");
      return;
    }
    warnUnsaved(resp.diagnostics, env.Saved,
                "the deleted rule " + std::to_string(m.ID.ValueInt64()) + " of router " + std::to_string(server));
  }

 private:
  // Exactly one error for a failed write: the router-wide codes first, then
  // the rule's own, else the caller's summary.
  static void diagnoseFailure(fw::Diagnostics& diags, const base::Error& err, int64_t server,
                              const std::string& fallback) {
    if (routerFailureDiag(diags, err, server)) return;
    const std::string code = klclient::ErrorCode(err);
    const std::string text = err.Message();
    if (code == "invalid_request" || code == "invalid_router_rule") {
      diags.AddError("The platform rejected the rule",
                     "The text of the refusal names the field that did not pass. A port requires protocol tcp, udp "
                     "or tcp_udp.\n\n" +
                         text);
    } else if (code == "router_rule_taken") {
      diags.AddError("The rule number is already taken",
                     "Another rule on the router has this number - including rules created by hand inside the "
                     "router. Pick another priority, or import the existing rule: terraform import <resource "
                     "address> " +
                         std::to_string(server) + ",<rule number> (tofu import in OpenTofu).\n\n" + text);
    } else if (code == "invalid_rule_number") {
      diags.AddError("The rule number is outside the allowed band",
                     "Priority must be between 2000 and 999000.\n\n" + text);
    } else if (code == "router_rule_not_editable") {
      diags.AddError("The rule cannot be changed through the API",
                     "It carries conditions outside this API's model (see `extra`): it was created inside the router "
                     "by hand. Change it there, or delete it and describe it anew here.\n\n" +
                         text);
    } else if (code == "router_rule_limit_reached") {
      diags.AddError("No free rule numbers left on the router", text);
    } else if (code == "router_interface_not_found") {
      diags.AddError("The router has no such interface",
                     "The interface must be one the router actually has: eth0 is the public side, eth1 and up are "
                     "the private networks attached to it (GET /v1/servers/{id}/router/networks).\n\n" +
                         text);
    } else {
      diags.AddError(fallback, text);
    }
  }

  // After router_unreachable the change may have landed: read the rule back
  // after a short pause (which a stop request does not cut short, so the
  // state reflects what the router holds) and keep what it reports.
  void readBackAfterFailure(const base::Context& ctx, int64_t server, int64_t number, routerRuleModel& m,
                            const std::function<void(routerRuleModel&)>& store) {
    (void)client->waitEnv().clock->Sleep(base::WithoutCancel(ctx), std::chrono::seconds(2));
    auto [rec, err] = client->RouterFirewallRuleGet(ctx, server, number);
    if (!err.ok()) return;
    m.applyRule(rec, server);
    store(m);
  }
};

}  // namespace

std::unique_ptr<fw::Resource> NewRouterRuleResource() { return std::make_unique<routerRuleResource>(); }

}  // namespace provider
