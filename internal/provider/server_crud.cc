/*
 * Holds the read, import and delete paths of a server and their helpers. Read fetches the server,
 * fills the model and records in private state which of its addresses the client has described.
 * Delete retries while the platform reports the server busy and warns about addresses whose fate
 * another deletion decided or that stay billed. It then waits for the task and for the server to
 * vanish, and checks that released addresses really left the project. Delete uses the
 * described-address record written by reads to leave out addresses already reported.
 */
#include "internal/provider/server_crud.h"

#include <chrono>
#include <functional>

#include "base/json/node.h"
#include "base/json/writer.h"
#include "base/log.h"
#include "internal/klclient/problem.h"
#include "internal/provider/adopted_mark.h"
#include "internal/provider/import_ids.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/platform_waits.h"
#include "internal/provider/server_create_body.h"
#include "internal/provider/server_steps.h"
#include "internal/provider/unicode.h"

namespace provider {

namespace fw = framework;
namespace ft = framework::types;

// Writes, as a JSON array, the ids of the model's addresses that the client reports as described:
// ids 5 and 9 give "[5,9]", and none gives an empty string. A null client returns without touching
// private state.
fw::Diagnostics recordDescribedIPs(klclient::Client* client, const serverModel& m, fw::PrivateState& priv) {
  fw::Diagnostics diags;
  if (client == nullptr) return diags;
  std::string json;
  for (const auto& ip : serverIPObjects(m)) {
    if (!client->DescribedIP(ip.id)) continue;
    json += json.empty() ? "[" : ",";
    json::WriteInt64(&json, ip.id);
  }
  if (!json.empty()) json += "]";
  // An empty value removes the key.
  priv.SetKey(kDescribedIPsKey, json, diags);
  return diags;
}

// A missing, empty, unparsable, non-array or empty value, or any single item that is not an
// integer, gives nullopt rather than a partial set.
std::optional<std::set<int64_t>> describedIPs(const fw::PrivateState& priv) {
  fw::Diagnostics ignored;
  const auto raw = priv.GetKey(kDescribedIPsKey, ignored);
  if (!raw.has_value() || raw->empty()) return std::nullopt;
  json::Node root;
  if (!json::Parse(*raw, &root).ok() || !root.is_array()) return std::nullopt;
  std::set<int64_t> out;
  for (const auto& item : root.items()) {
    int64_t id = 0;
    if (!item.GetInt64(&id).ok()) return std::nullopt;
    out.insert(id);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Repeats the delete only while the error is busy and carries a retry delay. Any other result, or
// a sleep that fails, returns the last answer, so the number of tries is bounded only by the
// context.
base::Result<klclient::Envelope<klapi::ServerDeleted>> deleteWhenFree(const base::Context& ctx,
                                                                      klclient::Client& client, int64_t id,
                                                                      bool releaseIPs) {
  for (;;) {
    auto env = client.ServerDelete(ctx, id, releaseIPs);
    if (env.ok()) return env;
    const base::Error& err = env.error();
    const auto delay = klclient::RetryDelay(err);
    if (!klclient::IsBusy(err) || !delay) return env;
    // Whole seconds of the delay for the log, rounded half up: 2499 ms logs 2 and 2500 ms logs 3.
    const int64_t secs = std::chrono::duration_cast<std::chrono::milliseconds>(*delay).count() / 1000 +
                         (std::chrono::duration_cast<std::chrono::milliseconds>(*delay).count() % 1000 >= 500 ? 1 : 0);
    base::LogInfo("the server is busy (for example, still being created), waiting to delete it",
                  {{"server", id}, {"wait_seconds", secs}});
    if (!client.waitEnv().clock->Sleep(ctx, *delay).ok()) return env;
  }
}

std::string ipLines(const std::vector<klapi::Ip>& ips) {
  // An empty list still yields a line, so the message never ends on a bare colon.
  if (ips.empty()) return "\n  (the server had no public addresses left)";
  std::string out;
  for (const auto& ip : ips) out += "\n  " + ip.Address + " (ID " + std::to_string(ip.Id) + ")";
  return out;
}

std::string joinedDeletionDetail(bool releaseAsked, const klapi::ServerDeleted& data) {
  std::string out =
      "Another deletion of this server was already running (started in the client area, by support or by another "
      "run), and this request joined it. That deletion, not this configuration, decides about the public addresses. "
      "This configuration asked to ";
  out += releaseAsked ? "release the server's public addresses" : "keep the server's public addresses with the project";
  out += ".\n\n";
  // Describes the choice of the deletion that was joined, not the one asked for; an absent
  // ReleaseIps is reported as unknown.
  if (!data.ReleaseIps.has_value()) {
    out +=
        "Its choice could not be determined. Read GET /v1/ips once the server is gone: an address still listed "
        "stays with the project and is billed.";
  } else if (*data.ReleaseIps) {
    out += "It releases them to the shared pool once it succeeds - a released address cannot be taken back:" +
           ipLines(data.ReleasedIps.value_or(std::vector<klapi::Ip>{}));
  } else {
    out += "It keeps them with the project, billed, until you release them with DELETE /v1/ips/{id}:" +
           ipLines(data.BillableIps.value_or(std::vector<klapi::Ip>{}));
  }
  return out;
}

// Lists billable addresses the user has not yet been told about: the address the plan names by id
// and any address recorded as described are left out.
std::string addressesLeftBehind(const serverModel& m, const std::optional<std::set<int64_t>>& described,
                                const std::vector<klapi::Ip>& billable) {
  std::string out;
  const auto named = requestedIPID(m);
  for (const auto& ip : billable) {
    if (named && ip.Id == *named) continue;
    if (described && described->count(ip.Id) > 0) continue;
    out += "\n  " + ip.Address + " (ID " + std::to_string(ip.Id) + ")";
  }
  return out;
}

void warnUnreleased(const base::Context& ctx, klclient::Client& client, const std::vector<klapi::Ip>& released,
                    fw::Diagnostics& diags) {
  // Confirms the release by absence: an address the deletion reported as released but that is
  // still listed is warned about as kept and billed.
  auto listed = client.IpList(ctx);
  if (!listed.ok()) {
    base::LogWarn("could not read the project's addresses to confirm the release",
                  {{"error", listed.error().Message()}});
    diags.AddWarning("Could not confirm that the server's public addresses were released",
                     "The server is deleted. Reading the project's addresses failed, so it is not confirmed that these "
                     "were released:" +
                         ipLines(released) +
                         "\n\nCheck GET /v1/ips: an address still listed stays with the project and is billed.");
    return;
  }
  std::set<int64_t> present;
  for (const auto& ip : *listed) present.insert(ip.Id);
  std::vector<klapi::Ip> still;
  for (const auto& ip : released) {
    if (present.count(ip.Id) > 0) still.push_back(ip);
  }
  if (still.empty()) return;
  diags.AddWarning("Public addresses were not released and keep being billed",
                   "The server is deleted, but these of its addresses are still in the project (for example, one was "
                   "attached to another server in the meantime). They stay with the project and are billed every "
                   "hour:" +
                       ipLines(still) +
                       "\n\nRelease them with DELETE /v1/ips/{id} or in the client area if you do not need them.");
}

// Returns a platform error for the caller to classify. Errors from filling the model go to the
// diagnostics, and the result is then an empty error.
base::Error readServer(const base::Context& ctx, klclient::Client& client, serverModel& m, fw::ReadResponse& resp) {
  fw::Diagnostics& diags = resp.diagnostics;
  auto rec = client.ServerGet(ctx, m.ID.ValueInt64());
  if (!rec.ok()) return rec.error();
  const std::optional<std::string> marked =
      settleRenamedName(rec->Name, client.waitEnv().clock->Wall(), resp.private_state, diags);
  m.applyServer(*rec, true, {.marked = marked});
  if (diags.HasError()) return {};
  // Reached only when filling the model produced no error.
  diags.Append(recordDescribedIPs(&client, m, resp.private_state));
  return {};
}

void serverProjectGone(const base::Error& err, fw::Diagnostics& diags) {
  // A product mismatch is reported through serviceGoneDiag; any other error becomes the
  // project-unavailable error, and nothing is removed from state.
  if (klclient::ProductMismatch(err)) {
    serviceGoneDiag(diags, err);
    return;
  }
  diags.AddError("The project is unavailable",
                 "The platform reports the whole project as not found, not just this server. This happens when "
                 "the project is closed, cancelled or flagged as fraudulent, and also when the token was issued "
                 "for a different project.\n\nResources are NOT removed from state: they may still be alive, and "
                 "losing their record is more dangerous than stopping the run.\n\n" +
                     err.Message());
}

void serverImport(const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) {
  // Only a strict whole number above 0 is accepted; "0", "-3" or "12a" give the invalid-ID error.
  const auto id = ParseInt64Strict(req.id);
  if (!id || *id <= 0) {
    resp.diagnostics.AddError("Invalid server ID",
                              "Expected a server ID, got " + GoQuote(req.id) +
                                  ". The ID is visible in the client area and in the GET /v1/servers response.");
    return;
  }
  // Only the id is set here; Terraform fills the rest of the state through the read it runs after
  // an import.
  resp.state.SetAttribute(fw::Path::Root("id"), ft::Int64Value(*id), resp.diagnostics);
  markAdopted(resp.private_state, resp.diagnostics);
}

void deleteServer(const base::Context& dctx, klclient::Client& client, const serverModel& m,
                  const std::function<bool(const base::Error&)>& gone, fw::DeleteResponse& resp) {
  fw::Diagnostics& diags = resp.diagnostics;
  const bool release = releaseIPsOnDelete(m);
  const int64_t id = m.ID.ValueInt64();
  // The release choice is sent with every try, so it also decides what the retried delete does
  // with the addresses.
  auto env = deleteWhenFree(dctx, client, id, release);
  if (!env.ok()) {
    const base::Error& err = env.error();
    // The gone callback decides which errors mean the server no longer exists; such a delete
    // counts as done with no diagnostic.
    if (gone(err)) return;
    // Still busy at this point means deleteWhenFree kept retrying until its context ended.
    if (klclient::IsBusy(err) && klclient::RetryDelay(err)) {
      diags.AddError("The server stayed busy for the whole delete timeout",
                     "Server " + std::to_string(id) +
                         " is still busy - most likely it is still being created, and the platform deletes a server "
                         "only after its creation finishes.\n" +
                         err.Message() +
                         "\n\nRun terraform destroy again later, or raise timeouts.delete of the resource.");
      return;
    }
    // On a 5xx the deletion may still have happened. If a follow-up read fails with an error that
    // gone classifies as absent, the delete counts as done; any other read result keeps the error.
    if (auto api = klclient::AsAPIError(err); api && api->Status > 499) {
      // The server may be deleted although the answer was lost.
      if (auto got = client.ServerGet(dctx, id); !got.ok() && gone(got.error())) return;
    }
    diags.AddError("Could not delete the server", err.Message());
    return;
  }
  const klapi::ServerDeleted& data = env->Data;
  // A reply whose ReleaseIps is missing or differs from the requested choice means this request
  // joined a deletion that was already running.
  if (!data.ReleaseIps.has_value() || *data.ReleaseIps != release) {
    diags.AddWarning("The server was already being deleted, and that deletion decides about its addresses",
                     joinedDeletionDetail(release, data));
  }
  // The billed-address warning is added before the waits, so it stays even when a later wait
  // fails.
  const std::string left =
      addressesLeftBehind(m, describedIPs(resp.private_state), data.BillableIps.value_or(std::vector<klapi::Ip>{}));
  if (!left.empty()) {
    diags.AddWarning("Public addresses stayed with the project and keep being billed",
                     "These addresses were detached from the server and stay with the project, billed every hour, "
                     "until you release them:" +
                         left +
                         "\n\nRelease them with DELETE /v1/ips/{id} or in the client area, or give them to another "
                         "server (public_ipv4 = { id = ... } or { reuse = true }).");
  }
  // Waits for the platform task and then, separately, for the server to vanish; either failure
  // stops before the release check.
  if (const base::Error werr = waitTaskDone(dctx, client, env->Task); !werr.ok()) {
    diags.AddError("The server deletion did not finish", werr.Message());
    return;
  }
  if (const base::Error gerr = client.WaitServerGone(dctx, id, waitCfg()); !gerr.ok()) {
    diags.AddError("The server did not disappear after deletion",
                   gerr.Message() +
                       "\n\nCheck its status: the deletion may have failed, in which case the server keeps running "
                       "and being billed.");
    return;
  }
  // Only addresses reported as released are checked, and only after the server is gone.
  const auto released = data.ReleasedIps.value_or(std::vector<klapi::Ip>{});
  if (!released.empty()) warnUnreleased(dctx, client, released, diags);
}

}  // namespace provider
