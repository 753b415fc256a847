/*
 * Builds kalvora_router_port_forward by filling a routerObjectKind descriptor for the generic
 * routerObjectResource template. The template makes the platform calls through the client member
 * pointers, handles the text attributes listed in kForwardTexts and words failures using the
 * descriptor's nouns. The model's applyRecord turns one platform record plus the caller's server
 * id into Terraform values. The forward-specific parts defined here are the validated schema of
 * the forward's own attributes, the copying of the read-only interface into plans, and
 * explanations for the platform's forward-only refusal codes.
 */
#include "internal/provider/router_port_forward_resource.h"

#include "internal/provider/patterns.h"
#include "internal/provider/router_common.h"
#include "internal/provider/router_object_resource.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

// ID and Priority both come from the record. The tests show them equal, such as 2000 and 2000,
// matching idDescription.
void routerForwardModel::applyRecord(const klapi::RouterPortForward& rec, int64_t serverID) {
  ID = fw::types::Int64Value(rec.Id);
  Priority = fw::types::Int64Value(rec.Priority);
  ServerID = fw::types::Int64Value(serverID);
  PublicPort = fw::types::StringValue(rec.PublicPort);
  Target = fw::types::StringValue(rec.Target);
  Protocol = fw::types::StringValue(rec.Protocol.str());
  // The optional texts go through routerTextOrNull. The tests show that an answer without
  // target_port leaves the attribute null after an update.
  TargetPort = routerTextOrNull(rec.TargetPort);
  Source = routerTextOrNull(rec.Source);
  Description = routerTextOrNull(rec.Description);
  Interface = routerTextOrNull(rec.Interface);
  Enabled = fw::types::BoolValue(rec.Enabled);
  Editable = fw::types::BoolValue(rec.Editable);
  // Extra holds the record's conditions outside this model. A non-empty Extra goes with Editable
  // false, as editableDescription states.
  Extra = stringListValue(rec.Extra);
}

namespace {

// This is the user-facing description. Overlaps and reserved ports are explained here because the
// resource itself does not check them.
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

// Reading the rule in this text: with 2000 taken and 2010 free, an omitted priority gets 2010.
const char* const kPriorityDescription =
    "Forward number, 2000 to 999000; lower numbers are checked first. Omit it and the platform takes the LOWEST "
    "free number of the row 2000, 2010, 2020, ... Cannot be changed on an existing forward: a different number "
    "recreates the resource.";

// The forward's attributes besides those every numbered router object has.
void forwardAttributes(std::map<std::string, fw::Attribute>& a) {
  // patterns() supplies the shared regular expressions used by the port validators below.
  const auto& p = patterns();
  // Both validators run on the text. The tests show "8080,8443" passing and "8080 " with a
  // trailing space failing the pattern.
  a["public_port"] =
      described(fw::StringAttribute().Required().Validators(
                    {fw::stringvalidator::LengthBetween(1, 200),
                     matchesPattern(p.portListPattern,
                                    "a port, a comma-separated list or a dash range: 2222, 8080,8443, "
                                    "10000-20000")}),
                "Port on the router's public address AS TEXT: a number, a comma-separated list or a range WITH A DASH "
                "(`2222`, `8080,8443`, `10000-20000`), up to 200 characters.");
  a["target"] = described(fw::StringAttribute().Required().Validators({ipv4OnlyValidator()}),
                          "IPv4 address of the server inside a private network of this router, without a prefix.");
  // Lists, ranges and six-digit values such as "123456" fail. The hint text is what the tests look
  // for in the error detail.
  a["target_port"] =
      described(fw::StringAttribute().Optional().Validators(
                    {matchesPattern(p.singlePortPattern, "must be a single port number, 1 to 5 digits")}),
                "A single port on the target (a list or a range is not accepted here). Not set means the same port the "
                "traffic arrived on.");
  // The default makes "tcp" appear in the plan. Removing protocol from the configuration therefore
  // plans an in-place change back to tcp rather than a replacement.
  a["protocol"] = described(fw::StringAttribute()
                                .Optional()
                                .Computed()
                                .Default(fw::Value::String("tcp"))
                                .Validators({fw::stringvalidator::OneOf({"tcp", "udp", "tcp_udp"})}),
                            "`tcp`, `udp` or `tcp_udp`. Defaults to `tcp`, and the default is declared here so "
                            "that it is visible in the plan.");
  a["source"] = described(fw::StringAttribute().Optional().Validators({ipv4OrPrefixValidator()}),
                          "IPv4 address or IPv4/prefix allowed to use the forward. Not set means anyone.");
  // Interface is computed only. It is absent from kForwardTexts, so it never appears in request
  // bodies and only the platform's answer fills it.
  a["interface"] = described(fw::StringAttribute().Computed(),
                             "Router interface the forward listens on. Read-only: a new forward always listens "
                             "on the public interface; not set on older forwards means any.");
}

// Lists the attributes sent as text. The tests show a create body with only the set members and an
// update body with only changed members, where a removed member is sent as null.
const routerTextField<routerForwardModel> kForwardTexts[] = {
    {"public_port", &routerForwardModel::PublicPort}, {"target", &routerForwardModel::Target},
    {"target_port", &routerForwardModel::TargetPort}, {"protocol", &routerForwardModel::Protocol},
    {"source", &routerForwardModel::Source},          {"description", &routerForwardModel::Description},
};

// The interface is read-only: an update that sends nothing keeps it.
void keepInterface(routerForwardModel& plan, const routerForwardModel& prior) { plan.Interface = prior.Interface; }

// Each entry pairs a platform error code with a summary and a detail opening. The detail ends in a
// blank line because the platform's own text, starting "kalvora API" in the tests, follows it.
const FailureText<> kForwardFailures[] = {
    {"router_port_vpn", "The public port covers the port of a VPN tunnel",
     "The WireGuard or OpenVPN tunnel of this router keeps its port even while switched off. Choose another public "
     "port.\n\n"},
    {"router_port_reserved", "The public port covers the router's management port",
     "Such a forward would make the router unmanageable. Choose another public port.\n\n"},
    {"router_target_is_router", "The target is the router itself",
     "The router listens for management on all of its addresses; forward to a server inside a private network "
     "instead.\n\n"},
    {"router_target_not_in_network", "The target is outside the router's networks",
     "The target must lie inside a private network attached to this router - otherwise the router would relay "
     "traffic for strangers.\n\n"},
};

// The nouns word the shared messages. The tests show "The forward number is already taken", "The
// forward may have been created" and "Could not read the port forward". listPath yields the URL
// path /servers/<id>/router/port-forwards.
const routerObjectKind<routerForwardModel, klapi::RouterPortForward> kRouterForward{
    .typeSuffix = "_router_port_forward",
    .noun = "forward",
    .subject = "port forward",
    .savedNoun = "port forward",
    .importKind = "router port forward",
    .listPath = "port-forwards",
    .rejectedNote = "",
    .takenNote = "",
    .description = kResourceDescription,
    .idDescription = "Forward number on the router - the same value as `priority`.",
    .serverIDDescription = "The router the forward belongs to. Changing this field recreates the resource.",
    .priorityDescription = kPriorityDescription,
    .editableDescription =
        "False when the forward carries conditions this API cannot express (`extra` is "
        "non-empty): it can only be read and deleted.",
    .extraDescription =
        "Conditions outside this API's model, in the router's own words. Empty for forwards created "
        "through Terraform.",
    .attributes = forwardAttributes,
    .texts = kForwardTexts,
    .keepReadOnly = keepInterface,
    .ownFailures = kForwardFailures,
    .get = &klclient::Client::RouterPortForwardGet,
    .create = &klclient::Client::RouterPortForwardCreate,
    .update = &klclient::Client::RouterPortForwardUpdate,
    .remove = &klclient::Client::RouterPortForwardDelete,
};

}  // namespace

// Each call returns a new resource instance that shares the static kRouterForward descriptor.
std::unique_ptr<fw::Resource> NewRouterForwardResource() {
  return std::make_unique<routerObjectResource<routerForwardModel, klapi::RouterPortForward>>(kRouterForward);
}

}  // namespace provider
