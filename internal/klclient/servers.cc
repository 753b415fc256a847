// Typed operations of servers, server actions and tags, and tasks.
#include "internal/klclient/ops.h"

namespace klclient {

using ops::Path;
using ops::Request;

namespace {

Request Get(Path p) {
  Request r;
  r.path = std::move(p);
  return r;
}

// The call of a write that makes its own key: keyed when one could be drawn.
CallResult KeyedCall(const base::Context& ctx, Client& c, const std::string& key, Request r) {
  KeyedSendFn send = ops::SendKeyed(c, std::move(r));
  std::optional<std::string> k;
  if (!key.empty()) k = key;
  return c.doCall(ctx, key.empty() ? kindWriteUnkeyed : kindWrite,
                  [&](const base::Context& cx, klapi::HttpResponse* resp) { return send(cx, k, resp); });
}

template <class T>
std::pair<Envelope<T>, base::Error> DecodeCall(CallResult&& r) {
  if (!r.err.ok()) return {Envelope<T>{}, r.err};
  return envelopeOf(decode<T>(r.status, r.body, &r.headers));
}

}  // namespace

std::pair<klapi::Server, base::Error> Client::ServerGet(const base::Context& ctx, int64_t id) {
  CallResult r = doCall(ctx, kindRead, ops::Send(*this, Get(Path("/servers/").id(id))));
  auto [env, err] = DecodeCall<klapi::Server>(std::move(r));
  return {std::move(env.Data), err};
}

std::pair<std::vector<klapi::Server>, base::Error> Client::ServerList(const base::Context& ctx) {
  CallResult r = doCall(ctx, kindRead, ops::Send(*this, Get(Path("/servers"))));
  auto [env, err] = DecodeCall<std::vector<klapi::Server>>(std::move(r));
  return {std::move(env.Data), err};
}

std::pair<klapi::Task, base::Error> Client::TaskGet(const base::Context& ctx, const std::string& id) {
  CallResult r = doCall(ctx, kindRead, ops::Send(*this, Get(Path("/tasks/").seg(id))));
  auto [env, err] = DecodeCall<klapi::Task>(std::move(r));
  return {std::move(env.Data), err};
}

std::tuple<Envelope<klapi::Server>, std::string, base::Error> Client::ServerCreate(
    const base::Context& ctx, const klapi::ServerCreateJSONRequestBody& body) {
  std::string key = NewIdempotencyKey();
  auto [json, merr] = ops::Marshal(body);
  if (!merr.ok()) return {Envelope<klapi::Server>{}, key, merr};
  Request req;
  req.method = "POST";
  req.path = Path("/servers");
  req.body = std::move(json);
  auto [env, err] = DecodeCall<klapi::Server>(KeyedCall(ctx, *this, key, std::move(req)));
  // Recorded before returning, so a failed plan elsewhere knows it is ours.
  if (err.ok() && env.Data.Id > 0) mine_.addServer(env.Data.Id);
  return {std::move(env), key, err};
}

std::pair<Envelope<klapi::ServerDeleted>, base::Error> Client::ServerDelete(const base::Context& ctx, int64_t id,
                                                                            bool releaseIPs) {
  Request req;
  req.method = "DELETE";
  req.path = Path("/servers/").id(id);
  req.query = {{"release_ips", releaseIPs ? "true" : "false"}};
  return DecodeCall<klapi::ServerDeleted>(KeyedCall(ctx, *this, NewIdempotencyKey(), std::move(req)));
}

std::pair<Envelope<klapi::Server>, base::Error> Client::serverUpdate(const base::Context& ctx, int64_t id,
                                                                     const klapi::ServerUpdateJSONRequestBody& body) {
  std::string key = NewIdempotencyKey();
  auto [json, merr] = ops::Marshal(body);
  if (!merr.ok()) return {Envelope<klapi::Server>{}, merr};
  Request req;
  req.method = "PATCH";
  req.path = Path("/servers/").id(id);
  req.body = std::move(json);
  return DecodeCall<klapi::Server>(KeyedCall(ctx, *this, key, std::move(req)));
}

std::pair<Envelope<klapi::Server>, base::Error> Client::ServerRename(const base::Context& ctx, int64_t id,
                                                                     const std::string& name) {
  klapi::ServerUpdateJSONRequestBody b;
  b.Name = name;
  return serverUpdate(ctx, id, b);
}

std::pair<Envelope<klapi::Server>, base::Error> Client::ServerResize(const base::Context& ctx, int64_t id,
                                                                     int64_t cores, int64_t memoryMB) {
  klapi::ServerUpdateJSONRequestBody b;
  b.Cores = cores;
  b.MemoryMb = memoryMB;
  return serverUpdate(ctx, id, b);
}

std::pair<Envelope<klapi::Server>, base::Error> Client::ServerSetPlan(const base::Context& ctx, int64_t id,
                                                                      int64_t planID) {
  klapi::ServerUpdateJSONRequestBody b;
  b.PlanId = planID;
  return serverUpdate(ctx, id, b);
}

std::pair<Envelope<klapi::Server>, base::Error> Client::ServerExtendDisk(const base::Context& ctx, int64_t id,
                                                                         int64_t diskGB) {
  klapi::ServerUpdateJSONRequestBody b;
  b.DiskGb = diskGB;
  return serverUpdate(ctx, id, b);
}

std::pair<Envelope<RawJSON>, base::Error> Client::ServerPower(const base::Context& ctx, int64_t id,
                                                              const PowerAction& action) {
  if (action != "reset" && action != "reboot" && action != "power-on" && action != "shutdown" &&
      action != "power-off") {
    return {Envelope<RawJSON>{}, base::Error::New("unknown power action: " + action)};
  }
  Request req;
  req.method = "POST";
  req.path = Path("/servers/").id(id).lit("/actions/").lit(action);
  return DecodeCall<RawJSON>(KeyedCall(ctx, *this, NewIdempotencyKey(), std::move(req)));
}

base::Error Client::ServerTagAdd(const base::Context& ctx, int64_t id, const std::string& tag) {
  klapi::ServerTagAddJSONRequestBody b;
  b.Tag = tag;
  std::string key = NewIdempotencyKey();
  auto [json, merr] = ops::Marshal(b);
  if (!merr.ok()) return merr;
  Request req;
  req.method = "POST";
  req.path = Path("/servers/").id(id).lit("/tags");
  req.body = std::move(json);
  return KeyedCall(ctx, *this, key, std::move(req)).err;
}

base::Error Client::ServerTagRemove(const base::Context& ctx, int64_t id, const std::string& tag) {
  Request req;
  req.method = "DELETE";
  req.path = Path("/servers/").id(id).lit("/tags/").seg(tag);
  return KeyedCall(ctx, *this, NewIdempotencyKey(), std::move(req)).err;
}

}  // namespace klclient
