/*
 * Turns platform errors from tunnel switches and device writes into exactly one error diagnostic
 * each. It also builds the warning that a tunnel outlives its resource and the detail for a create
 * answer that names no device. The rest is schema attribute builders and optional-to-model
 * conversions shared by the WireGuard and OpenVPN resources. In both diagnose functions,
 * routerFailureDiag gets the first say and the function returns when it reports true. Only
 * otherwise is the error code looked up in the function's own static table, with the caller's
 * `fallback` as the summary when nothing matches.
 */
#include "internal/provider/router_vpn_common.h"

#include "internal/provider/operation_diags.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/router_common.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

void diagnoseTunnelFailure(fw::Diagnostics& diags, const base::Error& err, int64_t serverID,
                           const std::string& fallback) {
  // Router-wide codes such as router_unreachable or not_a_router are settled here, so the tunnel
  // table below never sees them.
  if (routerFailureDiag(diags, err, serverID)) return;
  // The table is built once on first use. Its texts carry no placeholders, so the default
  // FailureText takes no substitution map.
  static const FailureText<> kTexts[] = {
      {"vpn_unmanaged", "The tunnel was changed inside the router by hand",
       "The interface on the router does not match the platform records, so the platform will not touch "
       "it. Restore it inside the router or ask support.\n\n"},
      {"vpn_no_capacity", "The router has no free tunnel slot",
       "No free interface name, port or subnet is left in the band the platform reserves for tunnels. "
       "Contact support.\n\n"},
      {"vpn_conflict", "The tunnel's port or subnet is taken inside the router",
       "Something configured inside the router by hand occupies the port or the subnet the platform "
       "recorded for this tunnel. Sort it out inside the router or through support.\n\n"},
  };
  // A matched code gives the table summary, with a detail made of the table text followed by the
  // error's message. Any other code, including device codes like vpn_not_enabled or an empty code,
  // gives `fallback` as the summary and the bare message as the detail.
  failureByCode(diags, err, kTexts, fallback);
}

void diagnoseDeviceFailure(fw::Diagnostics& diags, const base::Error& err, int64_t serverID, std::string_view kind,
                           const std::string& fallback) {
  if (routerFailureDiag(diags, err, serverID)) return;
  // The template arguments name the placeholders {server} and {kind} that may appear in the
  // summaries and details below.
  static const FailureText<"server", "kind"> kTexts[] = {
      {"vpn_unmanaged", "The tunnel was changed inside the router by hand",
       "The interface on the router does not match the platform records, so devices cannot be managed until that "
       "is resolved inside the router or through support.\n\n"},
      // The same text for both kinds: only WireGuard devices carry a key.
      {"vpn_key_exists", "A device with this public key already exists on the tunnel",
       "Import it instead of creating a second one: terraform import <resource address> {server},<device ID> (tofu "
       "import in OpenTofu). The IDs are in GET /v1/servers/{server}/router/wireguard/devices.\n\n"},
      {"invalid_request", "The platform rejected the device",
       "The text of the refusal names the field that did not pass.\n\n"},
      {"vpn_not_enabled", "The {kind} tunnel of router {server} is not enabled",
       "Switch the tunnel on first (enabled = true on the tunnel resource) and make the device depend on it, so that "
       "Terraform applies them in order.\n\n"},
      {"invalid_public_key", "The public key is not in canonical base64",
       "The key has the right length but its last character carries stray bits. Take the key exactly as `wg "
       "pubkey` prints it.\n\n"},
      {"vpn_device_not_editable", "The device cannot be renamed",
       "It was added inside the router by hand (`foreign`), and the platform only deletes such peers. Keep the name "
       "as it is, or replace the device.\n\n"},
      {"vpn_device_limit_reached", "The tunnel has reached its device limit",
       "Delete a device you no longer need, then apply again.\n\n"},
  };
  // The map fills the placeholders. For example, server 11102 and kind "WireGuard" turn "The
  // {kind} tunnel of router {server} is not enabled" into "The WireGuard tunnel of router 11102 is
  // not enabled". The vpn_key_exists path says wireguard whatever `kind` is.
  failureByCode(diags, err, kTexts, fallback, {{"server", std::to_string(serverID)}, {"kind", std::string(kind)}});
}

// Only the router id and the on/off word, taken from `enabled`, vary in the detail; `summary` is
// passed through unchanged.
void warnTunnelStays(fw::Diagnostics& diags, const std::string& summary, int64_t serverID, bool enabled) {
  diags.AddWarning(summary,
                   "Removing this resource from state changes nothing on the platform: the tunnel of router " +
                       std::to_string(serverID) + " is currently " + (enabled ? "on" : "off") +
                       ", and that is how it will stay - unless the router itself is deleted in this same run: then "
                       "the tunnel goes away with it, and there is nothing to do.\n\nIf you keep the router but no "
                       "longer want the tunnel, switch it off EXPLICITLY before removing the resource: enabled = "
                       "false. Devices are removed by their own resources.");
}

// The id is converted once and used in both the listing path and the import command. For example,
// 42 and "openvpn" give GET /v1/servers/42/router/openvpn/devices and an import id of 42,<device
// ID>.
std::string noDeviceIDDetail(int64_t serverID, std::string_view path) {
  const std::string id = std::to_string(serverID);
  return "The platform accepted the device but its answer named no device ID, so the device cannot be tracked. It "
         "may exist on router " +
         id + " all the same: look in GET /v1/servers/" + id + "/router/" + std::string(path) +
         "/devices and import it (terraform import <resource address> " + id + ",<device ID>) or delete it.";
}

// `a` is taken by value, so the caller's attribute is left untouched and the computed copy is
// returned.
fw::Attribute vpnComputed(fw::Attribute a, const std::string& description) {
  return described(a.Computed(), description);
}

// AtLeast(1) rejects 0 and negative ids, and RequiresReplace turns any change of the router into a
// destroy and a create.
fw::Attribute vpnServerIDAttribute(const std::string& description) {
  return described(fw::Int64Attribute().Required(), description)
      .Validators({fw::int64validator::AtLeast(1)})
      .PlanModifiers({fw::planmodifier::RequiresReplace()});
}

fw::Attribute vpnDeviceNameAttribute() {
  // The length is counted in UTF-8 characters, from 1 to 64, so an empty name fails. Control
  // characters and leading or trailing spaces are rejected too.
  const std::string name = "Your name for the device, up to 64 characters.";
  return described(fw::StringAttribute().Required(), name)
      .Validators({fw::stringvalidator::UTF8LengthBetween(1, 64), noControlCharsValidator(), noEdgeSpaceValidator()});
}

fw::types::String textOrNull(const std::optional<std::string>& v) {
  // An empty string is treated like an absent one, so a record holding "" reads back as null.
  if (!v || v->empty()) return fw::types::String::Null();
  return fw::types::StringValue(*v);
}

fw::types::Int64 int64OrNull(const std::optional<int64_t>& v) {
  // Only absence gives null: 0 stays the value 0, unlike text, where empty becomes null.
  return v ? fw::types::Int64Value(*v) : fw::types::Int64::Null();
}

fw::types::Bool boolOrNull(const std::optional<bool>& v) {
  return v ? fw::types::BoolValue(*v) : fw::types::Bool::Null();
}

}  // namespace provider
