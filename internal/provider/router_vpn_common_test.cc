/*
 * Checks that each failure mapper emits one error diagnostic, chosen by error code alone and
 * whatever the HTTP status. It checks that the detail is the table text followed by the error's
 * message, and that an unmatched code gives the caller's fallback with the bare message. It also
 * checks the exact text of the tunnel-stays warning and how the optional conversions treat absent,
 * empty, zero and false input. apiError and only() are the shared helpers: one builds a coded API
 * error, the other picks out the single diagnostic.
 */
#include "internal/provider/router_vpn_common.h"

#include <gtest/gtest.h>

#include "internal/klclient/problem.h"

namespace provider {
namespace {

namespace fw = framework;

// The error carries the status and code under test, with a fixed title. The mappers select their
// text by Code.
base::Error apiError(int status, const std::string& code) {
  auto e = std::make_shared<klclient::APIError>();
  e->Status = status;
  e->Code = code;
  e->Title = "refused";
  return base::Error::FromDetail(e);
}

// EXPECT rather than ASSERT, so a wrong count or severity is recorded and the case still goes on
// to compare texts.
const fw::Diagnostic& only(const fw::Diagnostics& d) {
  EXPECT_EQ(d.size(), 1u);
  EXPECT_EQ(d.begin()->severity, fw::Severity::kError);
  return *d.begin();
}

// With an empty `detailStart`, the detail must equal the error's message exactly.
struct Case {
  std::string code;
  std::string summary;
  std::string detailStart;  // the detail starts with it and ends with the error's text
};

// Covers three groups of codes. Tunnel codes take their own text, router-wide codes take
// precedence, and device codes or an empty code fall back.
TEST(DiagnoseTunnelFailure, OneErrorChosenByCodeWhateverTheStatus) {
  const std::vector<Case> cases = {
      {"vpn_unmanaged", "The tunnel was changed inside the router by hand",
       "The interface on the router does not match the platform records, so the platform will not touch it. Restore "
       "it inside the router or ask support.\n\n"},
      {"vpn_no_capacity", "The router has no free tunnel slot",
       "No free interface name, port or subnet is left in the band the platform reserves for tunnels. Contact "
       "support.\n\n"},
      {"vpn_conflict", "The tunnel's port or subnet is taken inside the router",
       "Something configured inside the router by hand occupies the port or the subnet the platform recorded for "
       "this tunnel. Sort it out inside the router or through support.\n\n"},
      // The router-wide codes come first.
      {"router_unreachable", "The router did not respond", "The platform could not reach the router"},
      {"not_a_router", "Server 11102 is not a router", "Router configuration"},
      // Codes of devices are not the tunnel's.
      {"vpn_not_enabled", "Could not switch the WireGuard tunnel", ""},
      {"", "Could not switch the WireGuard tunnel", ""},
  };
  // Running every case under 409, 422 and 503 shows that the status never changes which text is
  // chosen.
  for (const int status : {409, 422, 503}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.code + " " + std::to_string(status));
      const base::Error err = apiError(status, c.code);
      fw::Diagnostics d;
      diagnoseTunnelFailure(d, err, 11102, "Could not switch the WireGuard tunnel");
      const auto& x = only(d);
      EXPECT_EQ(x.summary, c.summary);
      // rfind with position 0 is a prefix test, and an empty prefix always passes.
      EXPECT_EQ(x.detail.rfind(c.detailStart, 0), 0u) << x.detail;
      // A suffix test; the size check comes first so compare never starts before the beginning of
      // the detail.
      EXPECT_TRUE(x.detail.size() >= err.Message().size() &&
                  x.detail.compare(x.detail.size() - err.Message().size(), std::string::npos, err.Message()) == 0)
          << x.detail;
      // With no table text, nothing may precede the message.
      if (c.detailStart.empty()) {
        EXPECT_EQ(x.detail, err.Message());
      }
    }
  }
}

// server_busy and client_has_debt come from the router-wide mapping. vpn_conflict is a tunnel code
// with no device text, so it gets the fallback.
TEST(DiagnoseDeviceFailure, OneErrorChosenByCode) {
  const std::vector<Case> cases = {
      {"vpn_unmanaged", "The tunnel was changed inside the router by hand",
       "The interface on the router does not match the platform records, so devices cannot be managed until that "
       "is resolved inside the router or through support.\n\n"},
      {"vpn_key_exists", "A device with this public key already exists on the tunnel",
       "Import it instead of creating a second one: terraform import <resource address> 11102,<device ID> (tofu "
       "import in OpenTofu). The IDs are in GET /v1/servers/11102/router/wireguard/devices.\n\n"},
      {"invalid_request", "The platform rejected the device",
       "The text of the refusal names the field that did not pass.\n\n"},
      {"vpn_not_enabled", "The WireGuard tunnel of router 11102 is not enabled",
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
      {"server_busy", "The router is busy with another change", "Another change to this router"},
      {"client_has_debt", "The project is suspended or has an unpaid balance", "While the balance"},
      {"vpn_conflict", "Could not add the WireGuard device", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const base::Error err = apiError(409, c.code);
    fw::Diagnostics d;
    diagnoseDeviceFailure(d, err, 11102, "WireGuard", "Could not add the WireGuard device");
    const auto& x = only(d);
    EXPECT_EQ(x.summary, c.summary);
    EXPECT_EQ(x.detail.rfind(c.detailStart, 0), 0u) << x.detail;
    // Only containment of the message is checked here, not its position at the end.
    EXPECT_NE(x.detail.find(err.Message()), std::string::npos);
    if (c.detailStart.empty()) {
      EXPECT_EQ(x.detail, err.Message());
    }
  }
}

// The kind "OpenVPN" fills {kind} and id 7 fills {server}, but the import hint's listing path
// stays wireguard.
TEST(DiagnoseDeviceFailure, TheKindNamesTheTunnelButTheKeyHintAlwaysNamesWireGuard) {
  fw::Diagnostics d;
  diagnoseDeviceFailure(d, apiError(409, "vpn_not_enabled"), 7, "OpenVPN", "Could not add the OpenVPN device");
  EXPECT_EQ(only(d).summary, "The OpenVPN tunnel of router 7 is not enabled");

  fw::Diagnostics k;
  diagnoseDeviceFailure(k, apiError(409, "vpn_key_exists"), 7, "OpenVPN", "Could not add the OpenVPN device");
  EXPECT_NE(only(k).detail.find("GET /v1/servers/7/router/wireguard/devices"), std::string::npos);
}

// A plain error with no API code skips both the router-wide mapping and the table. The result is
// the fallback summary, the raw message as detail, and no attribute path.
TEST(DiagnoseDeviceFailure, AnErrorThatIsNoAPIErrorTakesTheFallback) {
  fw::Diagnostics d;
  diagnoseDeviceFailure(d, base::Error::New("connection reset"), 7, "OpenVPN", "Could not delete the OpenVPN device");
  EXPECT_EQ(only(d).summary, "Could not delete the OpenVPN device");
  EXPECT_EQ(only(d).detail, "connection reset");
  EXPECT_FALSE(only(d).path.has_value());
}

// enabled = false yields "currently off", and 11102 appears as the router id.
TEST(WarnTunnelStays, NamesTheRouterAndItsSwitch) {
  fw::Diagnostics d;
  warnTunnelStays(d, "The WireGuard tunnel stays on the router as it is", 11102, false);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.begin()->severity, fw::Severity::kWarning);
  EXPECT_EQ(d.begin()->detail,
            "Removing this resource from state changes nothing on the platform: the tunnel of router 11102 is "
            "currently off, and that is how it will stay - unless the router itself is deleted in this same run: "
            "then the tunnel goes away with it, and there is nothing to do.\n\nIf you keep the router but no longer "
            "want the tunnel, switch it off EXPLICITLY before removing the resource: enabled = false. Devices are "
            "removed by their own resources.");
}

// Only absence, or empty text, gives null; 0 and false stay real values.
TEST(RecordConversions, EmptyTextAndAbsentValuesAreNull) {
  EXPECT_TRUE(textOrNull(std::nullopt).IsNull());
  EXPECT_TRUE(textOrNull(std::string()).IsNull());
  EXPECT_EQ(textOrNull(std::string("wg90")), fw::types::StringValue("wg90"));
  EXPECT_TRUE(int64OrNull(std::nullopt).IsNull());
  EXPECT_EQ(int64OrNull(int64_t{0}), fw::types::Int64Value(0));
  EXPECT_TRUE(boolOrNull(std::nullopt).IsNull());
  EXPECT_EQ(boolOrNull(false), fw::types::BoolValue(false));
}

}  // namespace
}  // namespace provider
