/*
 * Checks and converts the values that the router resources share. The three validators reduce
 * addresses to isIPv4Address and its per-number check plainDecimalUpTo, and reduce text to a byte
 * scan. Each validator is built once and handed out by its factory. The two import functions parse
 * a "<server>,<slot>" ID, write server_id and id into the import state and mark the resource
 * adopted, writing nothing when the ID is refused. The remaining functions turn router answers
 * into diagnostics or framework values: a warning for an unsaved change, one error for the
 * router-wide codes, and null or empty-list defaults.
 */
#include "internal/provider/router_common.h"

#include "internal/provider/adopted_mark.h"
#include "internal/provider/import_ids.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/patterns.h"
#include "internal/provider/unicode.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/types.h"

namespace provider {

namespace {

// A decimal number 0..max written without a sign, blank or leading zero.
bool plainDecimalUpTo(std::string_view text, int max) {
  // The three-character cap keeps v at most 999, so the sum cannot overflow, and it rejects any
  // longer number before it is read. An empty part, as in "10..0.1", fails here.
  if (text.empty() || text.size() > 3) return false;
  // A lone "0" passes, but "024" or "010" fails, so each number has exactly one spelling.
  if (text.size() > 1 && text[0] == '0') return false;
  int v = 0;
  for (char c : text) {
    // Signs, blanks and letters all fail: "+24", " 24" and "1e1" are refused.
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // The range check comes after the scan: "255" passes for an address number, but "256" does not,
  // and neither does a prefix of "33".
  return v <= max;
}

// The leading signed decimal integer of a word, as a formatted scan of one
// integer reads it: an optional sign, then at least one digit; the scan
// stops at the first other character.
std::optional<int64_t> leadingInt(std::string_view word) {
  size_t end = 0;
  // The sign is kept in the slice, so "+2010" reads as 2010 and "-5" as -5; the caller refuses
  // values of zero or below.
  if (end < word.size() && (word[end] == '+' || word[end] == '-')) end++;
  const size_t digits = end;
  while (end < word.size() && word[end] >= '0' && word[end] <= '9') end++;
  // No digit after the optional sign, as in "x2010", "+" or an empty word, means there is no
  // number at all.
  if (end == digits) return std::nullopt;
  // Only the sign and digits reach the strict parse. "2010x" is cut to "2010" first, so trailing
  // text is dropped instead of failing the parse.
  return ParseInt64Strict(word.substr(0, end));
}

}  // namespace

bool isIPv4Address(std::string_view text) {
  int parts = 0;
  size_t pos = 0;
  while (true) {
    const size_t dot = text.find('.', pos);
    const std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (!plainDecimalUpTo(part, 255)) return false;
    parts++;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return parts == 4;
}

std::string ipv4OrPrefix::Description() const { return "an IPv4 address or an IPv4/prefix range"; }

void ipv4OrPrefix::Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const {
  // An unknown value is skipped without a diagnostic; the tests expect none for null either.
  if (!req.config_value.IsKnown()) return;
  const std::string& value = req.config_value.AsString();
  const size_t slash = value.find('/');
  const std::string_view address = std::string_view(value).substr(0, slash);
  // The address is checked first, so "/24" and "fe80::1" report the address error rather than a
  // prefix error.
  if (!isIPv4Address(address)) {
    resp.diagnostics.AddAttributeError(req.path, "Not an IPv4 address",
                                       GoQuote(value) +
                                           " must be an IPv4 address (10.0.0.5) or an IPv4/prefix range "
                                           "(10.0.0.0/24). IPv6 is not accepted by the router configuration.");
    return;
  }
  if (slash == std::string::npos) return;
  if (!plainDecimalUpTo(std::string_view(value).substr(slash + 1), 32)) {
    resp.diagnostics.AddAttributeError(req.path, "Invalid prefix length",
                                       GoQuote(value) + ": the prefix after the slash must be a number from 0 to 32.");
  }
}

std::string ipv4Only::Description() const { return "an IPv4 address without a prefix"; }

void ipv4Only::Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const {
  if (!req.config_value.IsKnown()) return;
  const std::string& value = req.config_value.AsString();
  // The whole value must be one address, so any slash makes it fail here.
  if (isIPv4Address(value)) return;
  resp.diagnostics.AddAttributeError(
      req.path, "Not an IPv4 address",
      GoQuote(value) +
          " must be the IPv4 address of one server (10.0.0.5): a forward leads to a machine, not to a "
          "range.");
}

std::string noControlChars::Description() const { return "without control characters"; }

void noControlChars::Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const {
  if (!req.config_value.IsKnown()) return;
  // Every character below U+0020 and U+007F is one byte of the same value in
  // UTF-8, and no byte of a longer sequence falls in that range, so a byte
  // scan finds exactly those characters.
  for (unsigned char c : req.config_value.AsString()) {
    if (c < 0x20 || c == 0x7f) {
      resp.diagnostics.AddAttributeError(req.path, "The value contains a control character",
                                         "Line breaks and other control characters are not accepted by the platform.");
      // The first control character ends the scan, so a value gets one error however many such
      // characters it holds.
      return;
    }
  }
}

ValidatorPtr ipv4OrPrefixValidator() {
  // The function-local static is built once, on the first call. Every call then returns a shared
  // pointer to that one instance, which has no members.
  static const ValidatorPtr v = std::make_shared<ipv4OrPrefix>();
  return v;
}
ValidatorPtr ipv4OnlyValidator() {
  static const ValidatorPtr v = std::make_shared<ipv4Only>();
  return v;
}
ValidatorPtr noControlCharsValidator() {
  static const ValidatorPtr v = std::make_shared<noControlChars>();
  return v;
}

void importRouterRuleID(const std::string& id, framework::ImportStateResponse& resp, std::string_view kind) {
  // "%d,%d": the same scan as "<integer>,<word>", the word then read as an
  // integer up to its first non-digit (11102,2010x is rule 2010).
  std::optional<int64_t> server, rule;
  // When the scan fails, both optionals stay empty and the check below refuses the ID.
  if (const auto scanned = ScanServerScopedID(id)) {
    server = scanned->server_id;
    rule = leadingInt(scanned->slot);
  }
  // Zero and negative numbers are refused as well as missing ones. Nothing is written to the state
  // before this check, so a refused ID leaves the state as it was.
  if (!server || !rule || *server <= 0 || *rule <= 0) {
    resp.diagnostics.AddError("Invalid ID: " + std::string(kind),
                              "Expected <server ID>,<rule number> - for example 11102,2010. Got " + GoQuote(id) + ".");
    return;
  }
  // The rule number goes into id as an Int64, next to its server.
  resp.state.SetAttribute(framework::Path::Root("server_id"), framework::types::Int64Value(*server), resp.diagnostics);
  resp.state.SetAttribute(framework::Path::Root("id"), framework::types::Int64Value(*rule), resp.diagnostics);
  markAdopted(resp.private_state, resp.diagnostics);
}

void importVpnDeviceID(const std::string& id, framework::ImportStateResponse& resp, std::string_view kind) {
  const auto scanned = ScanServerScopedID(id);
  // The device ID is checked against the pattern as text and stored unconverted, unlike a rule
  // number. A server ID of zero or below is refused the same way.
  if (!scanned || scanned->server_id <= 0 || !Matches(patterns().vpnDeviceIDPattern, scanned->slot)) {
    resp.diagnostics.AddError("Invalid ID: " + std::string(kind),
                              "Expected <server ID>,<device ID> - for example 11102,dev1. Got " + GoQuote(id) + ".");
    return;
  }
  resp.state.SetAttribute(framework::Path::Root("server_id"), framework::types::Int64Value(scanned->server_id),
                          resp.diagnostics);
  resp.state.SetAttribute(framework::Path::Root("id"), framework::types::StringValue(scanned->slot), resp.diagnostics);
  markAdopted(resp.private_state, resp.diagnostics);
}

void warnUnsaved(framework::Diagnostics& diags, std::optional<bool> saved, std::string_view subject) {
  // An absent flag means the answer said nothing about saving, so only an explicit false warns.
  if (!saved.has_value() || *saved) return;
  diags.AddWarning("The router did not save its configuration",
                   "The change to " + std::string(subject) +
                       " is applied and in effect, but the router failed to write it to its boot configuration: it "
                       "will NOT survive a router reboot. To save it, apply any firewall rule or port forward of this "
                       "router again with the same values (for example, taint one and re-apply) - the router saves "
                       "its whole configuration at once.");
}

bool routerFailureDiag(framework::Diagnostics& diags, const base::Error& err, int64_t serverID) {
  // The table is built once. Each entry maps one or more API codes to a summary and a detail, and
  // "{server}" in a summary is filled from the replacement map below. client_has_debt and
  // service_suspended share one entry.
  static const FailureText<"server"> kTexts[] = {
      {"server_busy", "The router is busy with another change",
       "Another change to this router was still running (the platform allows one at a time), and the retries ran "
       "out. Run terraform apply again.\n\n"},
      {"not_a_router", "Server {server} is not a router",
       "Router configuration (access rules, port forwards, VPN tunnels) exists only on a server created from the "
       "router image. Point server_id at the router of your private network.\n\n"},
      {{"client_has_debt", "service_suspended"},
       "The project is suspended or has an unpaid balance",
       "While the balance is unpaid or the project is suspended you can still read, delete rules, forwards and "
       "devices, and switch tunnels off; creating, changing and switching on wait for the payment.\n\n"},
      {"router_unreachable", "The router did not respond",
       "The platform could not reach the router to apply or read back the change. If this was a change, it MAY "
       "still have been applied: run terraform plan to see what the router holds now, then apply again.\n\n"},
      {"router_apply_failed", "The router refused the change",
       "The router did not accept the configuration change and kept its previous set. The request itself is "
       "valid: run terraform apply again.\n\n"},
      {"router_not_configured", "The router has no public address or management key",
       "The platform cannot talk to this router until it has a public address and a management key. Check the "
       "router in the client area.\n\n"},
  };
  // Returns whether one of the codes matched. The tests show the error's own message appended
  // after each detail, which is why every detail ends with a blank line.
  return failureByKnownCode(diags, err, kTexts, {{"server", std::to_string(serverID)}});
}

base::Error routerReadError(framework::Diagnostics& diags, const base::Error& err, int64_t serverID) {
  // A reported router-wide failure becomes an empty error, so the caller has nothing left to sort;
  // any other error is passed back unchanged.
  if (routerFailureDiag(diags, err, serverID)) return {};
  return err;
}

framework::Value stringListValue(const std::optional<std::vector<std::string>>& texts) {
  // An absent list becomes an empty known list, never null; a present one goes through the vector
  // overload.
  return texts ? stringListValue(*texts) : framework::StringList({});
}

framework::Value stringListValue(const std::vector<std::string>& texts) { return framework::StringList(texts); }

}  // namespace provider

namespace provider {

framework::types::String routerTextOrNull(const std::optional<std::string>& text) {
  // An empty string counts as absent, so both cases give null rather than an empty string value.
  if (!text || text->empty()) return framework::types::String::Null();
  return framework::types::StringValue(*text);
}

}  // namespace provider
