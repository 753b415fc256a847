// Typed operations of a server's firewall.
#include "internal/klclient/ops.h"

namespace klclient {

namespace {

// The whole firewall in field order (not alphabetical); rules never null.
base::Result<std::string> EncodeFirewall(const FirewallSet& set) {
  // Members are written by hand so their order stays fixed.
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  w.Key("enabled");
  w.Bool(set.Enabled);
  for (auto [key, v] : {std::pair{"policy_in", &set.PolicyIn},
                        {"policy_out", &set.PolicyOut},
                        {"log_level_in", &set.LogLevelIn},
                        {"log_level_out", &set.LogLevelOut}}) {
    // An unset policy or log level is left out entirely rather than written as null.
    if (*v) {
      w.Key(key);
      w.String(**v);
    }
  }
  w.Key("rules");
  w.BeginArray();
  // Without rules the array is still written, empty.
  if (set.Rules) {
    for (const auto& rule : *set.Rules) {
      std::string one;
      // One rule that fails to encode fails the whole request before anything is sent.
      if (auto err = rule.MarshalJSON(&one); !err.ok()) return err;
      w.Raw(one);
    }
  }
  w.EndArray();
  w.EndObject();
  return out;
}

}  // namespace

base::Result<klapi::Firewall> Client::FirewallGet(const base::Context& ctx, int64_t server) {
  return ops::Read<klapi::Firewall>(ctx, *loop_, [&](const base::Context& c, klapi::HttpResponse* r) {
    // No query parameters are passed.
    return api_->ServerFirewallGet(c, server, nullptr, r);
  });
}

base::Result<klapi::Firewall> Client::FirewallSetAll(const base::Context& ctx, int64_t server, const FirewallSet& set) {
  // Encoded once; every attempt sends a fresh copy of the same bytes.
  auto json = EncodeFirewall(set);
  // An encoding error returns before the call loop is entered, so nothing is sent.
  if (!json.ok()) return json.error();
  return ops::Write<klapi::Firewall>(
      ctx, *loop_, [&](const base::Context& c, const std::optional<std::string>& k, klapi::HttpResponse* r) {
        // The parameters carry the key the call loop hands to this attempt.
        auto p = ops::Keyed<klapi::ServerFirewallSetParams>(k);
        // The lambda captures the encoded text by reference; it stays valid because the write
        // completes before this method returns.
        return api_->ServerFirewallSetWithBody(c, server, &p, "application/json", *json, r);
      });
}

}  // namespace klclient
