/*
 * Builds the router firewall rule resource by handing a generic numbered-router-object resource
 * one constant descriptor, kRouterRule, which carries everything specific to rules. That includes
 * the user-facing texts, the extra schema attributes, the table of text fields, one extra failure
 * text and the client calls for get, create, update and delete. applyRecord turns a platform
 * record into the Terraform model and takes the router's server id as a separate argument.
 * NewRouterRuleResource instantiates the generic template over the model and record types with
 * that descriptor.
 */
#include "internal/provider/router_firewall_rule_resource.h"

#include "internal/provider/patterns.h"
#include "internal/provider/router_common.h"
#include "internal/provider/router_object_resource.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

// Every member listed in Bind is assigned here, so after this call the model reflects only the
// record and the given server id, and nothing from a plan survives.
void routerRuleModel::applyRecord(const klapi::RouterFirewallRule& rec, int64_t serverID) {
  ID = fw::types::Int64Value(rec.Id);
  Priority = fw::types::Int64Value(rec.Priority);
  ServerID = fw::types::Int64Value(serverID);
  Action = fw::types::StringValue(rec.Action.str());
  // The record's Protocol is optional and not a plain string. A present value becomes its text
  // through str() and an absent one becomes nullopt, so it can go through the same
  // routerTextOrNull as the optional string fields.
  Protocol = routerTextOrNull(rec.Protocol ? std::optional<std::string>(rec.Protocol->str()) : std::nullopt);
  Interface = routerTextOrNull(rec.Interface);
  Source = routerTextOrNull(rec.Source);
  Destination = routerTextOrNull(rec.Destination);
  SourcePort = routerTextOrNull(rec.SourcePort);
  DestinationPort = routerTextOrNull(rec.DestinationPort);
  Description = routerTextOrNull(rec.Description);
  Enabled = fw::types::BoolValue(rec.Enabled);
  Editable = fw::types::BoolValue(rec.Editable);
  // Extra becomes a string list; the create test expects an empty list, not null, when the record
  // carries no extra conditions.
  Extra = stringListValue(rec.Extra);
}

namespace {

// Resource description carried by kRouterRule. The numbering, first-match order and stateful
// filtering it explains belong to the platform and router; nothing in this file checks them.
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

// Priority is not among the attributes ruleAttributes adds, so this band is checked with the
// attributes common to router objects; the validation test shows 1999 refused before any request.
const char* const kPriorityDescription =
    "Rule number, 2000 to 999000; lower numbers are checked first. Omit it and the platform takes the LOWEST "
    "free number of the row 2000, 2010, 2020, ... - so a rule without a number may land BEFORE the existing "
    "ones if a lower slot of the row is free.\n\nThe number cannot be changed on an existing rule, so setting a "
    "different one recreates the resource. A freed number of the row is taken again by the next rule without a "
    "number; a number outside the row (2015) is taken only when named explicitly.";

// The exclusion of tunnel interfaces rests on routerInterfacePattern: in the validation test eth2
// passes and wg0 is rejected.
const char* const kInterfaceDescription =
    "Router interface the traffic arrives on, in the router's own names: `eth0` is the public side, `eth1` and "
    "up are the private networks (listed by GET /v1/servers/{id}/router/networks). Not set means any. Tunnel "
    "interfaces are not accepted.";

// Shown when a port value fails portListPattern. In the validation test "80, 443" (with a space)
// and "1000:2000" (a colon range) fail, while 22, 80,443 and 10000-20000 pass.
const char* const kPortMessage = "a port, a comma-separated list or a dash range: 22, 80,443, 10000-20000";

// The rule's attributes besides those every numbered router object has.
void ruleAttributes(std::map<std::string, fw::Attribute>& a) {
  const auto& p = patterns();
  // Action is the only required attribute added here. A value outside the three listed, such as
  // allow, fails with the OneOf match summary.
  a["action"] =
      described(fw::StringAttribute().Required().Validators({fw::stringvalidator::OneOf({"accept", "drop", "reject"})}),
                "`accept`, `drop` or `reject`.");
  // These validators do not check that a port needs tcp, udp or tcp_udp. When the platform refuses
  // such a rule, the refusal detail carries rejectedNote from kRouterRule.
  a["protocol"] = described(
      fw::StringAttribute().Optional().Validators({fw::stringvalidator::OneOf({"tcp", "udp", "tcp_udp", "icmp"})}),
      "`tcp`, `udp`, `tcp_udp` or `icmp`. Not set means any protocol. A port requires `tcp`, `udp` or `tcp_udp`.");
  a["interface"] = described(fw::StringAttribute().Optional().Validators(
                                 {matchesPattern(p.routerInterfacePattern, "must be eth0, eth1, ...")}),
                             kInterfaceDescription);
  a["source"] = described(fw::StringAttribute().Optional().Validators({ipv4OrPrefixValidator()}),
                          "IPv4 address or IPv4/prefix the traffic comes from. Not set means any.");
  a["destination"] = described(fw::StringAttribute().Optional().Validators({ipv4OrPrefixValidator()}),
                               "IPv4 address or IPv4/prefix the traffic goes to. Not set means any. For a "
                               "forwarded connection this is the forward's target address, not the router's "
                               "public one.");
  // Returns a new vector on each call, so source_port and destination_port each get their own
  // validator list built from the same rules. It captures p by reference and is only called within
  // this function.
  const auto portValidators = [&] {
    // The length bound matches the described limit of 200 characters: a destination_port of 201
    // characters is refused with the length summary.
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
}

// Pairs the schema name of each string attribute with the model member that holds it, for the
// generic router object code. Enabled, priority, server_id, editable and extra are not listed. The
// update test shows a removed source sent as null and an unchanged description left out of the
// PATCH body.
const routerTextField<routerRuleModel> kRuleTexts[] = {
    {"action", &routerRuleModel::Action},
    {"protocol", &routerRuleModel::Protocol},
    {"interface", &routerRuleModel::Interface},
    {"source", &routerRuleModel::Source},
    {"destination", &routerRuleModel::Destination},
    {"source_port", &routerRuleModel::SourcePort},
    {"destination_port", &routerRuleModel::DestinationPort},
    {"description", &routerRuleModel::Description},
};

// Failure text added to the shared ones for a problem code that only rules produce. The trailing
// blank line separates this detail from the text the shared code appends after it, as the refusal
// test expects.
const FailureText<> kRuleFailures[] = {
    {"router_interface_not_found", "The router has no such interface",
     "The interface must be one the router actually has: eth0 is the public side, eth1 and up are the private "
     "networks attached to it (GET /v1/servers/{id}/router/networks).\n\n"},
};

// Descriptor the generic resource works from; its strings fill shared messages. For example,
// listPath gives the request URL /v1/servers/11102/router/firewall-rules, and subject gives Could
// not create the router rule. takenNote follows "Another rule on the router has this number" in
// the 409 detail.
const routerObjectKind<routerRuleModel, klapi::RouterFirewallRule> kRouterRule{
    .typeSuffix = "_router_firewall_rule",
    .noun = "rule",
    .subject = "router rule",
    .savedNoun = "rule",
    .importKind = "router firewall rule",
    .listPath = "firewall-rules",
    .rejectedNote = " A port requires protocol tcp, udp or tcp_udp.",
    .takenNote = " - including rules created by hand inside the router",
    .description = kResourceDescription,
    .idDescription = "Rule number on the router - the same value as `priority`.",
    .serverIDDescription =
        "The router the rule belongs to. A rule cannot move to another router: changing this "
        "field recreates the resource.",
    .priorityDescription = kPriorityDescription,
    .editableDescription =
        "False when the rule carries conditions this API cannot express (`extra` is non-empty): "
        "such a rule was created inside the router by hand and can only be read and deleted.",
    .extraDescription =
        "Conditions of the rule outside this API's model, in the router's own words. Empty for rules "
        "created through Terraform.",
    .attributes = ruleAttributes,
    .texts = kRuleTexts,
    .keepReadOnly = nullptr,
    .ownFailures = kRuleFailures,
    .get = &klclient::Client::RouterFirewallRuleGet,
    .create = &klclient::Client::RouterFirewallRuleCreate,
    .update = &klclient::Client::RouterFirewallRuleUpdate,
    .remove = &klclient::Client::RouterFirewallRuleDelete,
};

}  // namespace

// Each call builds a separate resource object, and all of them share the one constant descriptor.
std::unique_ptr<fw::Resource> NewRouterRuleResource() {
  return std::make_unique<routerObjectResource<routerRuleModel, klapi::RouterFirewallRule>>(kRouterRule);
}

}  // namespace provider
