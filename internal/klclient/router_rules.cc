// Typed operations of a router's firewall rules and port forwards.
#include "internal/klclient/ops.h"

namespace klclient {

using ops::Make;
using ops::Path;

namespace {

Path RulesPath(int64_t router) { return Path("/servers/").id(router).lit("/router/firewall-rules"); }
Path ForwardsPath(int64_t router) { return Path("/servers/").id(router).lit("/router/port-forwards"); }

}  // namespace

std::pair<std::string, base::Error> encodeRouterFields(const RouterFields& fields) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  for (const auto& [key, value] : fields) {  // std::map: keys in byte order
    w.Key(key);
    if (std::holds_alternative<std::nullptr_t>(value)) {
      w.Null();
    } else if (auto s = std::get_if<std::string>(&value)) {
      w.String(*s);
    } else if (auto b = std::get_if<bool>(&value)) {
      w.Bool(*b);
    } else {
      w.Int64(std::get<int64_t>(value));
    }
  }
  w.EndObject();
  return {std::move(out), base::Error()};
}

namespace {

// The fields are written once, before the first attempt; every attempt then
// sends the same bytes with the call's one key.
std::pair<ops::Request, base::Error> FieldsBody(std::string method, Path p, const RouterFields& fields) {
  auto [json, err] = encodeRouterFields(fields);
  return {Make(std::move(method), std::move(p), std::move(json)), err};
}

}  // namespace

std::pair<std::vector<klapi::RouterFirewallRule>, base::Error> Client::RouterFirewallRuleList(
    const base::Context& ctx, int64_t router) {
  return ops::ReadData<std::vector<klapi::RouterFirewallRule>>(ctx, *this, Make("GET", RulesPath(router)));
}

std::pair<klapi::RouterFirewallRule, base::Error> Client::RouterFirewallRuleGet(const base::Context& ctx,
                                                                                int64_t router, int64_t rule) {
  return ops::ReadData<klapi::RouterFirewallRule>(ctx, *this, Make("GET", RulesPath(router).lit("/").id(rule)));
}

std::pair<Envelope<klapi::RouterFirewallRule>, base::Error> Client::RouterFirewallRuleCreate(
    const base::Context& ctx, int64_t router, const RouterFields& fields) {
  return ops::WriteEnvelope<klapi::RouterFirewallRule>(ctx, *this, FieldsBody("POST", RulesPath(router), fields));
}

std::pair<Envelope<klapi::RouterFirewallRule>, base::Error> Client::RouterFirewallRuleUpdate(
    const base::Context& ctx, int64_t router, int64_t rule, const RouterFields& fields) {
  return ops::WriteEnvelope<klapi::RouterFirewallRule>(
      ctx, *this, FieldsBody("PATCH", RulesPath(router).lit("/").id(rule), fields));
}

std::pair<Envelope<klapi::Deleted>, base::Error> Client::RouterFirewallRuleDelete(const base::Context& ctx,
                                                                                  int64_t router, int64_t rule) {
  return ops::WriteEnvelope<klapi::Deleted>(ctx, *this, ops::NoBody("DELETE", RulesPath(router).lit("/").id(rule)));
}

std::pair<std::vector<klapi::RouterPortForward>, base::Error> Client::RouterPortForwardList(const base::Context& ctx,
                                                                                            int64_t router) {
  return ops::ReadData<std::vector<klapi::RouterPortForward>>(ctx, *this, Make("GET", ForwardsPath(router)));
}

std::pair<klapi::RouterPortForward, base::Error> Client::RouterPortForwardGet(const base::Context& ctx,
                                                                              int64_t router, int64_t rule) {
  return ops::ReadData<klapi::RouterPortForward>(ctx, *this, Make("GET", ForwardsPath(router).lit("/").id(rule)));
}

std::pair<Envelope<klapi::RouterPortForward>, base::Error> Client::RouterPortForwardCreate(
    const base::Context& ctx, int64_t router, const RouterFields& fields) {
  return ops::WriteEnvelope<klapi::RouterPortForward>(ctx, *this, FieldsBody("POST", ForwardsPath(router), fields));
}

std::pair<Envelope<klapi::RouterPortForward>, base::Error> Client::RouterPortForwardUpdate(
    const base::Context& ctx, int64_t router, int64_t rule, const RouterFields& fields) {
  return ops::WriteEnvelope<klapi::RouterPortForward>(
      ctx, *this, FieldsBody("PATCH", ForwardsPath(router).lit("/").id(rule), fields));
}

std::pair<Envelope<klapi::Deleted>, base::Error> Client::RouterPortForwardDelete(const base::Context& ctx,
                                                                                 int64_t router, int64_t rule) {
  return ops::WriteEnvelope<klapi::Deleted>(ctx, *this,
                                            ops::NoBody("DELETE", ForwardsPath(router).lit("/").id(rule)));
}

}  // namespace klclient
