// Typed operations of servers, server actions and tags, and tasks.
#include "internal/klclient/ops.h"

namespace klclient {

using klapi::HttpResponse;
using Key = std::optional<std::string>;

// Each read hands ops::Read a lambda that issues the API call into the response it is given. The
// lambda captures id by reference, which holds because ops::Read runs within this call. No query
// parameters are passed (nullptr).
base::Result<klapi::Server> Client::ServerGet(const base::Context& ctx, int64_t id) {
  return ops::Read<klapi::Server>(
      ctx, *loop_, [&](const base::Context& c, HttpResponse* r) { return api_->ServerGet(c, id, nullptr, r); });
}

base::Result<std::vector<klapi::Server>> Client::ServerList(const base::Context& ctx) {
  return ops::Read<std::vector<klapi::Server>>(
      ctx, *loop_, [&](const base::Context& c, HttpResponse* r) { return api_->ServerList(c, nullptr, r); });
}

base::Result<klapi::Task> Client::TaskGet(const base::Context& ctx, const std::string& id) {
  return ops::Read<klapi::Task>(
      ctx, *loop_, [&](const base::Context& c, HttpResponse* r) { return api_->TaskGet(c, id, nullptr, r); });
}

// The caller's key pointer goes to WriteEnvelope, while the lambda turns whatever key
// WriteEnvelope passes in (k) into the create parameters, so each send carries that key. The
// server is recorded in mine_ only when the call succeeded and the returned Id is above 0; a
// failed call or an Id of 0 leaves mine_ unchanged.
base::Result<Envelope<klapi::Server>> Client::ServerCreate(const base::Context& ctx,
                                                           const klapi::ServerCreateJSONRequestBody& body,
                                                           std::string* key) {
  auto env = ops::WriteEnvelope<klapi::Server>(
      ctx, *loop_,
      [&](const base::Context& c, const Key& k, HttpResponse* r) {
        auto p = ops::Keyed<klapi::ServerCreateParams>(k);
        return api_->ServerCreate(c, &p, body, r);
      },
      key);
  // Recorded before returning, so that other resources know it is ours.
  if (env.ok() && env->Data.Id > 0) mine_.addServer(env->Data.Id);
  return env;
}

base::Result<Envelope<klapi::ServerDeleted>> Client::ServerDelete(const base::Context& ctx, int64_t id,
                                                                  bool releaseIPs) {
  return ops::WriteEnvelope<klapi::ServerDeleted>(ctx, *loop_,
                                                  [&](const base::Context& c, const Key& k, HttpResponse* r) {
                                                    // The parameters are built afresh on each call of
                                                    // the lambda, so the key k and ReleaseIps are set
                                                    // anew for every send.
                                                    auto p = ops::Keyed<klapi::ServerDeleteParams>(k);
                                                    p.ReleaseIps = releaseIPs;  // always sent, false too
                                                    return api_->ServerDelete(c, id, &p, r);
                                                  });
}

// Shared by the four change methods below: each fills only the fields of its own change in a
// default body and sends it through the same keyed write.
base::Result<Envelope<klapi::Server>> Client::serverUpdate(const base::Context& ctx, int64_t id,
                                                           const klapi::ServerUpdateJSONRequestBody& body) {
  return ops::WriteEnvelope<klapi::Server>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ServerUpdateParams>(k);
    return api_->ServerUpdate(c, id, &p, body, r);
  });
}

base::Result<Envelope<klapi::Server>> Client::ServerRename(const base::Context& ctx, int64_t id,
                                                           const std::string& name) {
  klapi::ServerUpdateJSONRequestBody b;
  b.Name = name;
  return serverUpdate(ctx, id, b);
}

base::Result<Envelope<klapi::Server>> Client::ServerResize(const base::Context& ctx, int64_t id, int64_t cores,
                                                           int64_t memoryMB) {
  // Cores and memory go in one body, so both change in a single request.
  klapi::ServerUpdateJSONRequestBody b;
  b.Cores = cores;
  b.MemoryMb = memoryMB;
  return serverUpdate(ctx, id, b);
}

base::Result<Envelope<klapi::Server>> Client::ServerSetPlan(const base::Context& ctx, int64_t id, int64_t planID) {
  klapi::ServerUpdateJSONRequestBody b;
  b.PlanId = planID;
  return serverUpdate(ctx, id, b);
}

base::Result<Envelope<klapi::Server>> Client::ServerExtendDisk(const base::Context& ctx, int64_t id, int64_t diskGB) {
  klapi::ServerUpdateJSONRequestBody b;
  b.DiskGb = diskGB;
  return serverUpdate(ctx, id, b);
}

// Maps the action to one of five endpoints by exact string comparison: "reboot" selects
// ServerReboot, while "Reboot" matches none. The chosen lambda captures id and this by reference
// and is used only inside this call. The response data is kept as RawJSON.
base::Result<Envelope<RawJSON>> Client::ServerPower(const base::Context& ctx, int64_t id, const PowerAction& action) {
  KeyedSendFn send;
  if (action == "reset") {
    send = [&](const base::Context& c, const Key& k, HttpResponse* r) {
      auto p = ops::Keyed<klapi::ServerResetParams>(k);
      return api_->ServerReset(c, id, &p, r);
    };
  } else if (action == "reboot") {
    send = [&](const base::Context& c, const Key& k, HttpResponse* r) {
      auto p = ops::Keyed<klapi::ServerRebootParams>(k);
      return api_->ServerReboot(c, id, &p, r);
    };
  } else if (action == "power-on") {
    send = [&](const base::Context& c, const Key& k, HttpResponse* r) {
      auto p = ops::Keyed<klapi::ServerPowerOnParams>(k);
      return api_->ServerPowerOn(c, id, &p, r);
    };
  } else if (action == "shutdown") {
    send = [&](const base::Context& c, const Key& k, HttpResponse* r) {
      auto p = ops::Keyed<klapi::ServerShutdownParams>(k);
      return api_->ServerShutdown(c, id, &p, r);
    };
  } else if (action == "power-off") {
    send = [&](const base::Context& c, const Key& k, HttpResponse* r) {
      auto p = ops::Keyed<klapi::ServerPowerOffParams>(k);
      return api_->ServerPowerOff(c, id, &p, r);
    };
  } else {
    // An unknown action returns this error before any request is sent.
    return base::Error::New("unknown power action: " + action);
  }
  return ops::WriteEnvelope<RawJSON>(ctx, *loop_, send);
}

base::Error Client::ServerTagAdd(const base::Context& ctx, int64_t id, const std::string& tag) {
  // The body is built once outside the lambda, so every send of this write carries the same tag.
  // WriteOnly yields only an error, with no envelope.
  klapi::ServerTagAddJSONRequestBody b;
  b.Tag = tag;
  return ops::WriteOnly(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ServerTagAddParams>(k);
    return api_->ServerTagAdd(c, id, &p, b, r);
  });
}

base::Error Client::ServerTagRemove(const base::Context& ctx, int64_t id, const std::string& tag) {
  // Unlike adding, removal passes the tag as a call argument and sends no body.
  return ops::WriteOnly(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ServerTagRemoveParams>(k);
    return api_->ServerTagRemove(c, id, tag, &p, r);
  });
}

}  // namespace klclient
