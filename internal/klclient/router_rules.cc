// Typed operations of a router's firewall rules and port forwards.
#include "internal/klclient/ops.h"

namespace klclient {

using klapi::HttpResponse;
using Key = std::optional<std::string>;

// Serializes router fields as one JSON object. Null values write null; other values write a
// string, a bool or an int64, according to the type the variant holds. Because the map is ordered,
// {b: true, a: 1} always writes {"a":1,"b":true}, so the same fields give the same bytes on every
// call.
base::Result<std::string> encodeRouterFields(const RouterFields& fields) {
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
  return out;
}

namespace {

// The fields are written once, before the first attempt (a failure sends
// nothing, makes no key and takes no limiter slot); every attempt then sends
// a fresh copy of the same bytes with the call's one key.
template <class T, class Op>
base::Result<Envelope<T>> FieldsWrite(const base::Context& ctx, CallLoop& loop, const RouterFields& fields,
                                      const Op& op) {
  auto json = encodeRouterFields(fields);
  if (!json.ok()) return json.error();
  // The attempt lambda refers to *json by reference. That string lives until FieldsWrite returns,
  // which is only after WriteEnvelope has returned its result.
  return ops::WriteEnvelope<T>(
      ctx, loop, [&](const base::Context& c, const Key& k, HttpResponse* r) { return op(c, k, *json, r); });
}

}  // namespace

base::Result<klapi::RouterFirewallRule> Client::RouterFirewallRuleGet(const base::Context& ctx, int64_t router,
                                                                      int64_t rule) {
  // Reads go through ops::Read and pass nullptr params, so no idempotency key is attached.
  return ops::Read<klapi::RouterFirewallRule>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->RouterFirewallRuleGet(c, router, rule, nullptr, r);
  });
}

base::Result<Envelope<klapi::RouterFirewallRule>> Client::RouterFirewallRuleCreate(const base::Context& ctx,
                                                                                   int64_t router,
                                                                                   const RouterFields& fields) {
  return FieldsWrite<klapi::RouterFirewallRule>(
      ctx, *loop_, fields, [&](const base::Context& c, const Key& k, const std::string& json, HttpResponse* r) {
        // The params are rebuilt from k inside the lambda, so each attempt carries the key the
        // loop hands it. The body is the pre-encoded json, sent with an explicit application/json
        // content type.
        auto p = ops::Keyed<klapi::RouterFirewallRuleCreateParams>(k);
        return api_->RouterFirewallRuleCreateWithBody(c, router, &p, "application/json", json, r);
      });
}

base::Result<Envelope<klapi::RouterFirewallRule>> Client::RouterFirewallRuleUpdate(const base::Context& ctx,
                                                                                   int64_t router, int64_t rule,
                                                                                   const RouterFields& fields) {
  // Update differs from create only by the rule id in the path. Fields holds exactly what is sent,
  // and a null value goes out as JSON null.
  return FieldsWrite<klapi::RouterFirewallRule>(
      ctx, *loop_, fields, [&](const base::Context& c, const Key& k, const std::string& json, HttpResponse* r) {
        auto p = ops::Keyed<klapi::RouterFirewallRuleUpdateParams>(k);
        return api_->RouterFirewallRuleUpdateWithBody(c, router, rule, &p, "application/json", json, r);
      });
}

base::Result<Envelope<klapi::Deleted>> Client::RouterFirewallRuleDelete(const base::Context& ctx, int64_t router,
                                                                        int64_t rule) {
  // Delete has no fields to encode, so it calls WriteEnvelope directly with keyed params and no
  // body. The result is the platform's Deleted envelope, not the removed rule.
  return ops::WriteEnvelope<klapi::Deleted>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::RouterFirewallRuleDeleteParams>(k);
    return api_->RouterFirewallRuleDelete(c, router, rule, &p, r);
  });
}

base::Result<klapi::RouterPortForward> Client::RouterPortForwardGet(const base::Context& ctx, int64_t router,
                                                                    int64_t rule) {
  // Port forwards mirror the firewall rule calls. The parameter named rule is passed as the port
  // forward's id.
  return ops::Read<klapi::RouterPortForward>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->RouterPortForwardGet(c, router, rule, nullptr, r);
  });
}

base::Result<Envelope<klapi::RouterPortForward>> Client::RouterPortForwardCreate(const base::Context& ctx,
                                                                                 int64_t router,
                                                                                 const RouterFields& fields) {
  // Uses the same single encoding through FieldsWrite as firewall rule create, so a retry resends
  // identical bytes.
  return FieldsWrite<klapi::RouterPortForward>(
      ctx, *loop_, fields, [&](const base::Context& c, const Key& k, const std::string& json, HttpResponse* r) {
        auto p = ops::Keyed<klapi::RouterPortForwardCreateParams>(k);
        return api_->RouterPortForwardCreateWithBody(c, router, &p, "application/json", json, r);
      });
}

base::Result<Envelope<klapi::RouterPortForward>> Client::RouterPortForwardUpdate(const base::Context& ctx,
                                                                                 int64_t router, int64_t rule,
                                                                                 const RouterFields& fields) {
  // Changes are sent as a partial field map under the call's one key, as for firewall rule update.
  return FieldsWrite<klapi::RouterPortForward>(
      ctx, *loop_, fields, [&](const base::Context& c, const Key& k, const std::string& json, HttpResponse* r) {
        auto p = ops::Keyed<klapi::RouterPortForwardUpdateParams>(k);
        return api_->RouterPortForwardUpdateWithBody(c, router, rule, &p, "application/json", json, r);
      });
}

base::Result<Envelope<klapi::Deleted>> Client::RouterPortForwardDelete(const base::Context& ctx, int64_t router,
                                                                       int64_t rule) {
  // As with rule delete, the answer is a Deleted envelope and no body is sent.
  return ops::WriteEnvelope<klapi::Deleted>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::RouterPortForwardDeleteParams>(k);
    return api_->RouterPortForwardDelete(c, router, rule, &p, r);
  });
}

}  // namespace klclient
