// What every router resource shares (firewall rules, port forwards, tunnels
// and devices are all objects of the router's server): the address and text
// validators, the two import-ID parsers, the warning for a change the router
// did not save, the diagnostics of the router-wide error codes and the list
// conversion of the records' text lists. Everything here is stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/schema.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

// Dotted-decimal IPv4: four numbers 0 to 255 without leading zeros, nothing
// else. IPv6 notation never counts, not even an IPv4-mapped address.
bool isIPv4Address(std::string_view text);

// An IPv4 address or an IPv4/prefix range (prefix 0 to 32, plain decimal).
// The address need not be the first of its range.
class ipv4OrPrefix : public framework::Validator {
 public:
  std::string Description() const override;
  void Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const override;
};

// One IPv4 address, no prefix.
class ipv4Only : public framework::Validator {
 public:
  std::string Description() const override;
  void Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const override;
};

// No character below U+0020 and no U+007F; C1 controls and bytes that are
// not UTF-8 pass (the router configuration only chokes on the ASCII ones).
class noControlChars : public framework::Validator {
 public:
  std::string Description() const override;
  void Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const override;
};

ValidatorPtr ipv4OrPrefixValidator();
ValidatorPtr ipv4OnlyValidator();
ValidatorPtr noControlCharsValidator();

// "<server ID>,<rule number>" (both above 0): sets `server_id` and `id`
// (Int64 each) and marks the resource adopted. Text after the second number
// is ignored, as a formatted scan would.
void importRouterRuleID(const std::string& id, framework::ImportStateResponse& resp, std::string_view kind);

// "<server ID>,<device ID>" with a device ID of the form dev<digits>: sets
// `server_id` (Int64) and `id` (String) and marks the resource adopted.
void importVpnDeviceID(const std::string& id, framework::ImportStateResponse& resp, std::string_view kind);

// Adds the warning for a write the router applied but did not store in its
// boot configuration; only when `saved` is present and false.
void warnUnsaved(framework::Diagnostics& diags, std::optional<bool> saved, std::string_view subject);

// Reports the router-wide error codes (busy, not a router, unpaid or
// suspended project, unreachable, refused, not configured) as one error and
// returns true; any other error (or one without an API code) adds nothing
// and returns false.
bool routerFailureDiag(framework::Diagnostics& diags, const base::Error& err, int64_t serverID);

// The failed read of a router object, for the skeleton to sort: the
// router-wide codes are reported here and leave nothing to sort (they never
// say that the object or its project is gone); any other error is returned.
base::Error routerReadError(framework::Diagnostics& diags, const base::Error& err, int64_t serverID);

// The texts of a record as a known list of known strings; an absent list is
// an empty list, never null.
framework::Value stringListValue(const std::optional<std::vector<std::string>>& texts);
framework::Value stringListValue(const std::vector<std::string>& texts);

}  // namespace provider

// --- pieces shared by the rule and forward resources ---

namespace provider {

// A text member of a router record: null when absent or empty.
framework::types::String routerTextOrNull(const std::optional<std::string>& text);

}  // namespace provider
