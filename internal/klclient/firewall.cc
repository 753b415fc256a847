// Typed operations of a server's firewall.
#include "internal/klclient/ops.h"

namespace klclient {

using ops::Path;
using ops::Request;

namespace {

Path FirewallPath(int64_t server) { return Path("/servers/").id(server).lit("/firewall"); }

// The whole firewall in field order (not alphabetical); rules never null.
std::pair<std::string, base::Error> EncodeFirewall(const FirewallSet& set) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  w.Key("enabled");
  w.Bool(set.Enabled);
  for (auto [key, v] : {std::pair{"policy_in", &set.PolicyIn},
                        {"policy_out", &set.PolicyOut},
                        {"log_level_in", &set.LogLevelIn},
                        {"log_level_out", &set.LogLevelOut}}) {
    if (*v) {
      w.Key(key);
      w.String(**v);
    }
  }
  w.Key("rules");
  w.BeginArray();
  if (set.Rules) {
    for (const auto& rule : *set.Rules) {
      std::string one;
      if (auto err = rule.MarshalJSON(&one); !err.ok()) return {"", err};
      w.Raw(one);
    }
  }
  w.EndArray();
  w.EndObject();
  return {std::move(out), base::Error()};
}

}  // namespace

std::pair<klapi::Firewall, base::Error> Client::FirewallGet(const base::Context& ctx, int64_t server) {
  Request r;
  r.path = FirewallPath(server);
  return dataOf(readInto<klapi::Firewall>(ctx, *this, ops::Send(*this, std::move(r))));
}

std::pair<klapi::Firewall, base::Error> Client::FirewallSetAll(const base::Context& ctx, int64_t server,
                                                               const FirewallSet& set) {
  // Encoded once; every attempt sends the same bytes.
  auto [json, err] = EncodeFirewall(set);
  if (!err.ok()) return {klapi::Firewall{}, err};
  Request r;
  r.method = "PUT";
  r.path = FirewallPath(server);
  r.body = std::move(json);
  return dataOf(writeInto<klapi::Firewall>(ctx, *this, ops::SendKeyed(*this, std::move(r))));
}

}  // namespace klclient
