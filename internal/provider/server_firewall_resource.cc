/*
 * Provides the resource for one server's whole firewall: the on/off flag, both policies, both log
 * levels and an ordered list of at most fifty rules. A setting skeleton takes the framework calls
 * and hands them to the hooks here. The plan hooks demand both policies when the configuration
 * enables filtering, and they warn on destroy. Apply builds one FirewallSet body from the plan and
 * the configuration, writes it with FirewallSetAll under the server's lock and stores the
 * platform's answer through applyFirewall, which read uses as well. Failures are turned into texts
 * by platform code, and a partly applied change is first read back after a pause.
 */
#include "internal/provider/server_firewall_resource.h"

#include <chrono>
#include <vector>

#include "base/context.h"
#include "internal/provider/imports.h"
#include "internal/provider/patterns.h"
#include "internal/provider/process_locks.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;
namespace ft = framework::types;

namespace {

// The allowed values for policy_in, policy_out and each rule's action.
const std::vector<std::string> firewallPolicies = {"accept", "drop", "reject"};
// The nine accepted log levels; "nolog" is also the schema default for both directions.
const std::vector<std::string> firewallLogLevels = {"nolog",   "emerg",  "alert", "crit", "err",
                                                    "warning", "notice", "info",  "debug"};

// Read-back pause after a failure the platform blames on itself: long enough
// for a half-applied change to settle before we record it.
constexpr auto kReadBackPause = std::chrono::seconds(2);

// These user-facing schema texts describe what the code enforces, such as the required rule list,
// the fifty-rule limit and policies being needed when enabled. They must change together with that
// code.
const char* const kResourceDescription =
    "The firewall of one server, described as a whole: one resource per server, and the rule set is a field of "
    "it.\n\nThe rules are replaced as a whole: a single rule cannot be added or removed, because inside the "
    "platform a rule is addressed by its position in the list, which shifts when a neighbouring rule is deleted, "
    "so it can be neither stored nor imported on its own. The whole set also expresses order: rules are read from "
    "top to bottom and the first matching rule wins.\n\nFiltering applies to the public card only; a server "
    "without a public card cannot enable it, but rules can be stored while it is off.\n\nThere is no create and "
    "no delete: every server always has a firewall, and destroying the resource does not touch the platform.";

const char* const kServerIDDescription =
    "The server whose firewall this describes. It is also the resource identifier: changing this field means a "
    "different server, that is, the resource is recreated.";

const char* const kEnabledDescription =
    "Whether the traffic of the public card is filtered. The flag belongs to the server, not to the cards: "
    "switching it on marks the public cards that exist at that moment, and a public card added later stays "
    "unfiltered until the policy is applied again.\n\nOn read the flag is derived: it is true only while every "
    "public card is marked, so a new card shows as ordinary drift (`enabled = false -> true`) that one apply "
    "settles; switching the flag off for a run is not needed and leaves the server unfiltered meanwhile. A server "
    "with no public card reads as false, and switching it on is refused with `firewall_no_public_iface`; rules "
    "can still be stored on it.";

// Shared text for both policies; for example, direction "inbound" gives "Fate of inbound traffic
// ...".
std::string policyDescription(const std::string& direction) {
  return "Fate of " + direction +
         " traffic that no rule matched: `accept`, `drop` or `reject`.\n\nRequired when `enabled = true`, because "
         "the platform does not switch filtering on without both policies named, and the provider asks for them at "
         "plan time. With `enabled = false` an omitted policy is not sent and keeps its current value on the "
         "platform.";
}

// Shared text for both log levels; the values listed in it must stay in step with
// firewallLogLevels.
std::string logLevelDescription(const std::string& direction) {
  return "How much " + direction +
         " filtering is logged: `nolog`, `emerg`, `alert`, `crit`, `err`, `warning`, `notice`, `info` or `debug`. "
         "The default is `nolog`; an omitted field means `nolog`.\n\nThis interface does not hand out the log "
         "itself (a log line carries the platform's internal interface names; it is read in the client area); the "
         "level is declared here because the firewall is described as a whole.";
}

const char* const kRulesDescription =
    "The complete rule set, IN THE ORDER IT IS CHECKED: the first matching rule wins. No more than fifty.\n\nThe "
    "list is REQUIRED, and that is a safeguard: a request with no rules means remove them all, and a forgotten "
    "field would cost far too much. To have no rules at all, write an empty list explicitly.";

const char* const kProtocolDescription =
    "Protocol, in lower case: `tcp`, `udp`, `icmp`, `ipv6-icmp`. `icmp` is IPv4 only: ping over IPv6 passes a "
    "rule with `ipv6-icmp`, and `ipv6-icmp` is IPv6 only. The platform refuses a port without a protocol.";

const char* const kSourceDescription =
    "Address or range the traffic comes from. Empty means any address of both families. An address applies the "
    "rule to its own family only (`0.0.0.0/0` is all of IPv4 and no IPv6), so to close a port to everyone leave "
    "both `source` and `destination` out, or add the same rule with `::/0`.";

const char* const kDestinationDescription =
    "Address or range the traffic goes to. Not set means anywhere, in both families; an address applies the rule "
    "to its own family only.";

const char* const kMacroDescription =
    "A named service standing for a protocol and its ports, in lower case (`ssh`, `http`). The capitalised form "
    "that the hypervisor writes (`SSH`) is refused, because the platform stores the names in lower case and a "
    "capitalised value would propose a change on every run. The names themselves are checked by the platform and "
    "depend on its version.";

const char* const kRuleDescriptionDescription =
    "A note on the rule. Control characters are refused because the note travels into the firewall configuration "
    "as text, so a line break inside it would become a separate real rule; a leading hash is refused because it "
    "hides the rule from the listing.";

// Absent and empty both become a null String. A field the platform returns as "" therefore reads
// back the same as one left out of the configuration and shows no drift.
ft::String optionalText(const std::optional<std::string>& v) {
  if (!v || v->empty()) return ft::String();
  return ft::StringValue(*v);
}

// Sets one optional member from a known, non-empty value.
void putText(std::optional<std::string>& out, const ft::String& v) {
  // Null, unknown and empty values leave `out` unset, so such a field is left out of the request;
  // this is the reverse of optionalText.
  if (v.IsKnown() && !v.ValueString().empty()) out = v.ValueString();
}

// Whether a plan changes nothing of the prior state (right after an import,
// say): every attribute alike.
bool samePlan(const firewallModel& a, const firewallModel& b) {
  // The rules are compared as whole lists, so a reordered set counts as a change.
  return a.ServerID == b.ServerID && a.Enabled == b.Enabled && a.PolicyIn == b.PolicyIn && a.PolicyOut == b.PolicyOut &&
         a.LogLevelIn == b.LogLevelIn && a.LogLevelOut == b.LogLevelOut && a.Rules.Equals(b.Rules);
}

// An enabled firewall names both policies: up to two attribute errors.
void requirePoliciesWhenEnabled(const fw::Data& config, fw::Diagnostics& diags) {
  firewallModel cfg;
  fw::Diagnostics read;
  // Reads the configuration, not the plan. Policies are Optional and Computed with
  // UseStateForUnknown, so in the plan an omitted policy can carry the prior state's value and
  // never look null.
  config.Get(cfg, read);
  diags.Append(read);
  // Decoding errors are already in `diags`, and there is nothing to judge.
  if (read.HasError()) return;
  // An unknown flag, such as one from a value not yet computed, and false both need no policies.
  if (!cfg.Enabled.IsKnown() || !cfg.Enabled.ValueBool()) return;
  for (auto [name, value] :
       {std::pair<const char*, const ft::String*>{"policy_in", &cfg.PolicyIn}, {"policy_out", &cfg.PolicyOut}}) {
    // Only a null policy fails, and an unknown one still passes at plan time. With both left out
    // there are two errors, one on each attribute path.
    if (!value->IsNull()) continue;
    diags.AddAttributeError(
        fw::Path::Root(name), "Name the policy when the firewall is enabled",
        std::string("`") + name +
            "` is required with `enabled = true`: accept, drop or reject. The platform does not switch filtering on "
            "with a policy nobody named - an omitted inbound policy used to become `drop` and cut the server off, "
            "an omitted outbound one `accept`.\n\nIf the firewall is no longer in state (its server was deleted "
            "outside Terraform, or destroyed alone) and this stops terraform destroy, run terraform destroy "
            "-refresh=false (tofu destroy -refresh=false in OpenTofu), or remove the firewall from the "
            "configuration and run the destroy again.");
  }
}

class firewallResource final : public SettingSkeleton<firewallModel>,
                               public fw::ResourceWithImportState,
                               public fw::ResourceWithModifyPlan {
 public:
  // The skeleton receives server_not_found as the code of a gone server, and the summary to use
  // for any other read failure.
  firewallResource()
      : SettingSkeleton({.typeSuffix = "_server_firewall",
                         .goneCodes = {"server_not_found"},
                         .readFailure = "Could not read the firewall"}) {}

  // Apart from direction, action and enabled, every rule attribute is optional text with limits on
  // length and characters. The patterns come from the shared pattern set.
  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kResourceDescription);
    const auto& p = patterns();
    s.attributes["server_id"] = described(fw::Int64Attribute().Required(), kServerIDDescription)
                                    .Validators({fw::int64validator::AtLeast(1)})
                                    .PlanModifiers({fw::planmodifier::RequiresReplace()});
    s.attributes["enabled"] = described(fw::BoolAttribute().Required(), kEnabledDescription);
    for (auto [name, dir] : {std::pair{"policy_in", "inbound"}, {"policy_out", "outbound"}}) {
      // For an omitted policy the plan keeps the state's value instead of unknown, so an unchanged
      // firewall shows no diff in these computed fields.
      s.attributes[name] = described(fw::StringAttribute().Optional().Computed(), policyDescription(dir))
                               .Validators({fw::stringvalidator::OneOf(firewallPolicies)})
                               .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    }
    for (auto [name, dir] : {std::pair{"log_level_in", "inbound"}, {"log_level_out", "outbound"}}) {
      // An omitted level plans as "nolog", and apply sends the planned level, so leaving the field
      // out resets the level on the platform.
      s.attributes[name] = described(fw::StringAttribute().Optional().Computed(), logLevelDescription(dir))
                               .Default(fw::Value::String("nolog"))
                               .Validators({fw::stringvalidator::OneOf(firewallLogLevels)});
    }

    std::map<std::string, fw::Attribute> rule;
    rule["direction"] = described(fw::StringAttribute().Required(), "`in` - inbound traffic, `out` - outbound.")
                            .Validators({fw::stringvalidator::OneOf({"in", "out"})});
    rule["action"] = described(fw::StringAttribute().Required(), "What to do with the traffic that matched.")
                         .Validators({fw::stringvalidator::OneOf(firewallPolicies)});
    rule["protocol"] =
        described(fw::StringAttribute().Optional(), kProtocolDescription)
            .Validators({fw::stringvalidator::LengthBetween(1, 16),
                         matchesPattern(p.firewallProtocolPattern, "must be written in lower case: tcp, udp, icmp")});
    rule["source"] = described(fw::StringAttribute().Optional(), kSourceDescription)
                         .Validators({fw::stringvalidator::LengthBetween(1, 512), noEdgeSpaceValidator()});
    rule["destination"] = described(fw::StringAttribute().Optional(), kDestinationDescription)
                              .Validators({fw::stringvalidator::LengthBetween(1, 512), noEdgeSpaceValidator()});
    rule["source_port"] =
        described(fw::StringAttribute().Optional(),
                  "Source port AS TEXT: both a list and a range are accepted (`80,443`, `1000:2000`).")
            .Validators({fw::stringvalidator::LengthBetween(1, 64),
                         matchesPattern(p.firewallPortPattern, "must contain only digits, comma, colon and dash")});
    rule["destination_port"] =
        described(fw::StringAttribute().Optional(), "Destination port, in the same form.")
            .Validators({fw::stringvalidator::LengthBetween(1, 64),
                         matchesPattern(p.firewallPortPattern, "digits, comma, colon and dash are allowed")});
    rule["macro"] =
        described(fw::StringAttribute().Optional(), kMacroDescription)
            .Validators({fw::stringvalidator::LengthBetween(2, 32),
                         matchesPattern(p.firewallMacroPattern, "must be written in lower case: ssh, http, dns")});
    // An omitted rule flag plans as true and is sent as enabled.
    rule["enabled"] = described(fw::BoolAttribute().Optional().Computed(),
                                "A disabled rule stays in the set and does nothing. Enabled by default.")
                          .Default(fw::Value::Bool(true));
    // The 255 limit counts UTF-8 characters, not bytes.
    rule["description"] = described(fw::StringAttribute().Optional(), kRuleDescriptionDescription)
                              .Validators({fw::stringvalidator::UTF8LengthBetween(1, 255),
                                           std::make_shared<noControlCharsOrLeadingHash>(), noEdgeSpaceValidator()});
    // The list is Required, so a missing field cannot become a request that removes every rule; an
    // empty list has to be written.
    s.attributes["rules"] = described(fw::ListNestedAttribute(std::move(rule)).Required(), kRulesDescription)
                                .Validators({fw::listvalidator::SizeAtMost(50)});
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
    // The import ID is parsed as an integer into server_id, with "server firewall" naming the
    // resource in any error.
    importInt64Into(req, resp, "server_id", "server firewall");
  }

  // A create or an update is judged on the configuration, not on the plan.
  void planCreate(const PlanCall& call, const firewallModel&, fw::ModifyPlanResponse& resp) override {
    requirePoliciesWhenEnabled(call.config, resp.diagnostics);
  }
  void planUpdate(const PlanCall& call, const firewallModel& plan, const firewallModel& prior,
                  fw::ModifyPlanResponse& resp) override {
    // Nothing changes (right after an import, for example): nothing to judge.
    if (samePlan(plan, prior)) return;
    // A real change is judged on the configuration, as on create.
    requirePoliciesWhenEnabled(call.config, resp.diagnostics);
  }
  void planDestroy(const PlanCall&, const firewallModel& prior, fw::ModifyPlanResponse& resp) override {
    // An unknown flag is reported as off. The warning comes with every destroy plan and quotes the
    // prior state, for example "It is currently on, with 3 rules".
    const bool on = prior.Enabled.IsKnown() && prior.Enabled.ValueBool();
    resp.diagnostics.AddWarning(
        "The firewall stays on the server as it is",
        "Removing this resource from state changes nothing on the platform: server " +
            std::to_string(prior.ServerID.ValueInt64()) +
            " always has a firewall, and it can be neither created nor deleted.\n\nIt is currently " +
            (on ? "on" : "off") + ", with " + std::to_string(prior.Rules.Elements().size()) +
            " rules in the set - and that is how it will stay, unless the server itself is deleted in this same "
            "run: then the firewall goes away with it, and there is nothing to do.\n\nIf you keep the server but no "
            "longer want the protection, switch it off EXPLICITLY before removing the resource: enabled = false "
            "and rules = [].");
  }

  base::Error read(const Call& call, firewallModel& state, fw::ReadResponse& resp) override {
    const int64_t serverID = state.ServerID.ValueInt64();
    // The whole firewall is fetched and replaces every attribute of the state. A failed fetch is
    // returned unchanged to the skeleton.
    auto got = call.client.FirewallGet(call.ctx, serverID);
    if (!got.ok()) return got.error();
    state.applyFirewall(*got, serverID, resp.diagnostics);
    return {};
  }

 private:
  // Create and Update alike: the prior state plays no part, the whole
  // firewall is written again. Every server keeps its firewall, so Delete
  // only forgets the state. Only the writes take the server's lock:
  // forgetting the state touches nothing and does not wait behind the
  // server's other work.
  void apply(const Call& call, firewallModel& plan, fw::Data& state, fw::PrivateState&,
             fw::Diagnostics& diags) override {
    firewallModel config;
    // The configuration is needed beside the plan, because the policies are taken from it.
    if (!readModel(*call.config, config, diags)) return;
    const int64_t serverID = plan.ServerID.ValueInt64();
    // The server's lock is taken before anything is built or sent, so this write is ordered with
    // the provider's other locked work on the same server.
    auto lock = lockServer(serverID);

    klclient::FirewallSet body;
    body.Enabled = plan.Enabled.ValueBool();
    // Policies come from the configuration: an omitted one is never sent and
    // keeps its value on the platform. Log levels come from the plan, where an
    // omitted one is "nolog".
    if (config.PolicyIn.IsKnown()) body.PolicyIn = config.PolicyIn.ValueString();
    if (config.PolicyOut.IsKnown()) body.PolicyOut = config.PolicyOut.ValueString();
    if (plan.LogLevelIn.IsKnown()) body.LogLevelIn = plan.LogLevelIn.ValueString();
    if (plan.LogLevelOut.IsKnown()) body.LogLevelOut = plan.LogLevelOut.ValueString();
    std::vector<fwRuleModel> rules;
    // If the planned rules cannot be converted, nothing is sent.
    fw::ElementsAs(plan.Rules, &rules, diags, fw::Path::Root("rules"));
    if (diags.HasError()) return;
    body.Rules.emplace();  // an empty set is sent as [], never left out
    // Rules are sent in plan order, which is the order the platform checks them in.
    for (const auto& r : rules) body.Rules->push_back(r.toAPI());

    auto got = call.client.FirewallSetAll(call.ctx, serverID, body);
    if (!got.ok()) {
      // The failure path may still write the state it reads back.
      diagnoseFirewallFailure(call, serverID, got.error(), plan, diags, state);
      return;
    }
    // The platform's answer, not the plan, goes into state, so what the platform stored is what
    // the next plan compares against.
    plan.applyFirewall(*got, serverID, diags);
    state.Set(plan, diags);
  }

  void diagnoseFirewallFailure(const Call& call, int64_t serverID, const base::Error& err, firewallModel& plan,
                               fw::Diagnostics& diags, fw::Data& state) {
    // The codes after which part of the change may already be in place.
    static constexpr ApiCodes kPartlyApplied{"firewall_unavailable", "firewall_apply_failed"};
    if (kPartlyApplied.has(err)) {
      // Part of the change may be in place: record what is there now. The
      // pause runs to its end even after a stop request, so its result says
      // nothing and is dropped.
      (void)call.client.waitEnv().clock->Sleep(base::WithoutCancel(call.ctx), kReadBackPause);
      auto got = call.client.FirewallGet(call.ctx, serverID);
      // If the read-back fails, the state is not written here, and only the failure text reports
      // the problem.
      if (got.ok()) {
        plan.applyFirewall(*got, serverID, diags);
        state.Set(plan, diags);
      }
    }
    // Each entry pairs one or more platform codes with a summary and the opening of a detail.
    // failureByCode picks by the error's code and is also given a general summary.
    static const FailureText<> texts[] = {
        {kPartlyApplied, "The platform did not finish applying the firewall change",
         "Part of the change may have been applied: the request itself is valid, it was our side that failed. The "
         "state has been read back and written as it came out; run terraform apply again - it will settle.\n\n"},
        {"invalid_firewall_rule", "The platform rejected a rule",
         "The text of the refusal names the path of the field that did not pass.\n\n"},
        {"firewall_no_public_iface", "The server has no public card",
         "Filtering applies to the public card only, so a server without one cannot have it enabled. The rules can "
         "still be stored: leave `enabled = false`.\n\n"},
        {"router_firewall_forbidden", "A router has a firewall of its own",
         "A router keeps its access rules inside itself, and this resource does not address it.\n\n"},
        {"server_type_not_supported", "The platform does not manage this for this server",
         "The refusal below names the reason.\n\n"},
        {"firewall_rules_unsupported", "The server has rules this API cannot express",
         "This happens with rules created in the client area that are bound to a SPECIFIC card, or that carry a "
         "logging level of their own. Rewriting them as ordinary ones would silently change what they apply to, so "
         "the platform refuses.\n\nSort such rules out in the client area and try again.\n\n"},
        {"firewall_changed_concurrently", "Someone else was changing the firewall at the same time",
         "The firewall changed between the read and the write. Run terraform apply again: it will read back what "
         "is actually there and rebuild the set on top of it.\n\n"},
    };
    failureByCode(diags, err, texts, "Could not set the firewall");
  }
};

}  // namespace

const fw::Type& fwRuleType() {
  // The element type of the rules list. Its names and kinds must match the nested schema
  // attributes, because ListFrom builds the state's list with it.
  static const fw::Type t = fw::Type::Object({{"direction", fw::Type::String()},
                                              {"action", fw::Type::String()},
                                              {"protocol", fw::Type::String()},
                                              {"source", fw::Type::String()},
                                              {"destination", fw::Type::String()},
                                              {"source_port", fw::Type::String()},
                                              {"destination_port", fw::Type::String()},
                                              {"macro", fw::Type::String()},
                                              {"enabled", fw::Type::Bool()},
                                              {"description", fw::Type::String()}});
  return t;
}

klapi::FirewallRule fwRuleModel::toAPI() const {
  klapi::FirewallRule r;
  // Direction and action pass through as text; the schema has already limited them to in/out and
  // the three policies.
  r.Direction = klapi::FirewallRuleDirection(Direction.ValueString());
  r.Action = klapi::FirewallRuleAction(Action.ValueString());
  r.Enabled = Enabled.ValueBool();
  // Unset or empty optional texts are left out. For example, a rule with only direction, action
  // and enabled carries nothing else.
  putText(r.Protocol, Protocol);
  putText(r.Source, Source);
  putText(r.Destination, Destination);
  putText(r.SourcePort, SourcePort);
  putText(r.DestinationPort, DestinationPort);
  putText(r.Macro, Macro);
  putText(r.Description, Description);
  return r;
}

// Overwrites every attribute from the platform's answer. A missing policy or level becomes null,
// and missing rules give the same empty vector as a firewall with no rules.
void firewallModel::applyFirewall(const klapi::Firewall& got, int64_t serverID, fw::Diagnostics& diags) {
  ServerID = ft::Int64Value(serverID);
  Enabled = ft::BoolValue(got.Enabled);
  PolicyIn = got.PolicyIn ? optionalText(got.PolicyIn->str()) : ft::String();
  PolicyOut = got.PolicyOut ? optionalText(got.PolicyOut->str()) : ft::String();
  LogLevelIn = got.LogLevelIn ? optionalText(got.LogLevelIn->str()) : ft::String();
  LogLevelOut = got.LogLevelOut ? optionalText(got.LogLevelOut->str()) : ft::String();
  std::vector<fwRuleModel> rules;
  if (got.Rules) {
    for (const auto& r : *got.Rules) {
      fwRuleModel m;
      // Each optional text goes through optionalText, so an empty string from the platform reads
      // back as null, like a field left out of the configuration.
      m.Direction = ft::StringValue(r.Direction.str());
      m.Action = ft::StringValue(r.Action.str());
      m.Enabled = ft::BoolValue(r.Enabled);
      m.Protocol = optionalText(r.Protocol);
      m.Source = optionalText(r.Source);
      m.Destination = optionalText(r.Destination);
      m.SourcePort = optionalText(r.SourcePort);
      m.DestinationPort = optionalText(r.DestinationPort);
      m.Macro = optionalText(r.Macro);
      m.Description = optionalText(r.Description);
      rules.push_back(std::move(m));
    }
  }
  Rules = fw::ListFrom(fwRuleType(), rules, diags);
}

std::string noControlCharsOrLeadingHash::Description() const {
  return "without control characters and without a leading hash";
}

void noControlCharsOrLeadingHash::Validate(const fw::ValidatorRequest& req, fw::ValidatorResponse& resp) const {
  // An unknown value is not checked here.
  if (!req.config_value.IsKnown()) return;
  const std::string& text = req.config_value.AsString();
  // The hash test comes first and returns, so a note gets at most one of the two errors.
  if (!text.empty() && text[0] == '#') {
    resp.diagnostics.AddAttributeError(req.path, "A note cannot start with a hash",
                                       "Such a note hides the rule from the platform's listing: you would stop seeing "
                                       "it, and the configuration would stop managing it.");
    return;
  }
  // Bytes below 32 and 127 are whole characters in UTF-8: a byte scan finds
  // the first control character without decoding.
  for (unsigned char c : text) {
    // Bytes from 32 (space) upward pass, except 127. A tab (9) or a line break (10) fails.
    if (c < 32 || c == 127) {
      resp.diagnostics.AddAttributeError(
          req.path, "The note contains a control character",
          "The note travels into the firewall configuration as text, and a line break inside it turns into a "
          "separate REAL rule - that is, it opens something you did not ask for. The platform does not accept such "
          "characters.");
      return;
    }
  }
}

// Each call returns a new resource object.
std::unique_ptr<fw::Resource> NewFirewallResource() { return std::make_unique<firewallResource>(); }

}  // namespace provider
