/*
 * Carries out the steps the server resource's operations share, each reporting its failures into a
 * Diagnostics and handing back nullopt, false or an outcome value. settle waits for the task, then
 * for the server's status, and treats a settled "error" status as a failure. powerStep, applyPower
 * and applyPowerAndTags add labels and then change power, and they skip the power call when the
 * record already shows the wanted power. markRenamed writes a JSON mark into private state;
 * nameAfterStaleRead and settleRenamedName read that mark back after a read and clear it once it
 * expires or the platform catches up. The remaining helpers compare or merge the config, plan and
 * state models field by field.
 */
#include "internal/provider/server_steps.h"

#include "base/json/node.h"
#include "base/json/writer.h"
#include "base/log.h"
#include "internal/klclient/problem.h"
#include "internal/provider/helpers.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/platform_waits.h"
#include "internal/provider/unicode.h"

namespace provider {

namespace fw = framework;
namespace ft = framework::types;

namespace {

// Gives whole seconds since the epoch, because duration_cast drops the sub-second part. The mark's
// `until` and `now` are both compared in this unit.
int64_t unixSeconds(base::WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Only an unknown planned value is replaced. A known or null planned value stays as planned, so a
// value the configuration sets is never overwritten from state.
template <class T>
void fillUnknown(T& planned, const T& state) {
  if (planned.IsUnknown()) planned = state;
}

}  // namespace

// An empty name returns an empty list before any scan. Ids in `skip` are left out whatever their
// name. Matches keep the order of `list`.
std::vector<klapi::Server> sameNameServers(const std::vector<klapi::Server>& list, const std::string& name,
                                           const klclient::IDSet& skip) {
  std::vector<klapi::Server> out;
  if (name.empty()) return out;
  for (const auto& s : list) {
    if (skip.count(s.Id) == 0 && EqualFoldSimple(s.Name, name)) out.push_back(s);
  }
  return out;
}

// The singular form is used only for exactly one server: {7} gives "server 7", {7, 9} gives
// "servers 7, 9", and an empty vector gives "servers " with no ids.
std::string serverIDList(const std::vector<klapi::Server>& servers) {
  if (servers.size() == 1) return "server " + std::to_string(servers[0].Id);
  std::string out = "servers ";
  for (size_t i = 0; i < servers.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(servers[i].Id);
  }
  return out;
}

std::optional<klapi::Server> settle(const base::Context& ctx, klclient::Client& client,
                                    const std::optional<klapi::Task>& task, int64_t id, fw::Diagnostics& diags) {
  // The task wait comes before the server wait. A vanished task record is not fatal: it is logged
  // and control falls through, so the server's own settled status decides. Any other task error
  // stops the step here.
  if (const base::Error err = client.WaitTask(ctx, task, waitCfg()); !err.ok()) {
    if (err.Is(klclient::ErrTaskVanished())) {
      base::LogWarn("the task record vanished from the queue, judging by the server status", {{"server", id}});
    } else {
      diags.AddError("The platform did not finish the operation", err.Message());
      return std::nullopt;
    }
  }
  auto rec = client.WaitServerSettled(ctx, id, waitCfg());
  if (!rec.ok()) {
    diags.AddError("The server never reached a stable status", rec.error().Message());
    return std::nullopt;
  }
  // "error" is the only settled status treated as a failure. Every other status returns the
  // record.
  if (rec->Status.str() == "error") {
    diags.AddError("The platform left the server in the error status",
                   "Server " + std::to_string(id) + " (" + rec->Name + ") is in status " + GoQuote(rec->Status.str()) +
                       " after the operation.\nThat means the operation was not carried through. The server is still "
                       "there and keeps being billed.\nWhat to do: open the server in the client area and look at its "
                       "latest events; if the status persists, contact support - only an operator can clear it.");
    return std::nullopt;
  }
  return std::move(*rec);
}

// A refused ServerPower call gives kRefused. A failed task wait or power wait gives kUnfinished,
// because the platform took the action and the power may already have changed.
PowerOutcome powerStep(const base::Context& ctx, klclient::Client& client, int64_t id, const std::string& action,
                       bool wantOn, fw::Diagnostics& diags) {
  auto env = client.ServerPower(ctx, id, action);
  if (!env.ok()) {
    // The codes service_suspended and client_has_debt share one summary and detail. failureByCode
    // also gets a fallback summary that names the action.
    static const FailureText<> kTexts[] = {
        {{"service_suspended", "client_has_debt"},
         "Power cannot be controlled right now",
         "The project is suspended, or its owner has an overdue invoice: the platform closes every power operation, "
         "including powering off. Pay the invoice in the client area and try again.\n\n"},
    };
    failureByCode(diags, env.error(), kTexts, "Could not run the power operation (" + action + ")");
    return PowerOutcome::kRefused;
  }
  if (const base::Error werr = waitTaskDone(ctx, client, env->Task); !werr.ok()) {
    diags.AddError("The power operation did not finish", werr.Message());
    return PowerOutcome::kUnfinished;
  }
  // Waiting for the task alone is not enough here: this wait polls the server until its power
  // equals wantOn.
  if (auto powered = client.WaitServerPower(ctx, id, wantOn, waitCfg()); !powered.ok()) {
    diags.AddError("The server did not reach the configured power state", powered.error().Message());
    return PowerOutcome::kUnfinished;
  }
  return PowerOutcome::kDone;
}

bool applyPower(const base::Context& ctx, klclient::Client& client, int64_t id, const ft::Bool& started,
                const klapi::Server* rec, fw::Diagnostics& diags) {
  // A null or unknown `started` means no power action, and the step counts as a success.
  if (!started.IsKnown()) return true;
  const bool want = started.ValueBool();
  if (rec != nullptr) {
    // The action is skipped when either rec->Power or poweredOn(*rec) already equals the wanted
    // power. For example, with want = true, Power false and poweredOn true, no call is made. A
    // null rec always leads to the call.
    if (rec->Power == want || poweredOn(*rec) == want) return true;
  }
  return powerStep(ctx, client, id, want ? "power-on" : "power-off", want, diags) == PowerOutcome::kDone;
}

bool applyPowerAndTags(const base::Context& ctx, klclient::Client& client, const ft::Bool& started,
                       const fw::Value& tags, const klapi::Server& settled, fw::Diagnostics& diags) {
  // An unknown or null `tags` adds no labels. Labels are added one request at a time, and the
  // first failure stops the step: labels added before it stay, and power is left unchanged.
  if (tags.IsKnown()) {
    auto labels = setToStrings(tags);
    if (!labels.ok()) {
      diags.AddError("Could not parse the list of labels", labels.error().Message());
      return false;
    }
    for (const auto& label : *labels) {
      if (const base::Error terr = client.ServerTagAdd(ctx, settled.Id, label); !terr.ok()) {
        diags.AddError("Could not add the label " + GoQuote(label), terr.Message());
        return false;
      }
    }
  }
  // Power changes only after every label has been added. It is judged against the settled record
  // passed in.
  return applyPower(ctx, client, settled.Id, started, &settled, diags);
}

fw::Diagnostics markRenamed(fw::PrivateState& priv, const std::string& name, base::WallTime now) {
  fw::Diagnostics diags;
  // The JSON is built by hand, with WriteString escaping the name. For example, now = 1000 s gives
  // {"name":"web","until":1150} with the 150 s grace. Only the diagnostics from SetKey are
  // returned.
  std::string json = "{\"name\":";
  json::WriteString(&json, name);
  json += ",\"until\":";
  json::WriteInt64(&json, unixSeconds(now) + std::chrono::duration_cast<std::chrono::seconds>(kRenameGrace).count());
  json += "}";
  priv.SetKey(kRenamedKey, json, diags);
  return diags;
}

staleReadResult nameAfterStaleRead(const std::string& platformName, const std::optional<std::string>& mark,
                                   base::WallTime now) {
  // Without a mark, or with an empty one, the platform's name stands and there is nothing to
  // clear.
  if (!mark.has_value() || mark->empty()) return {platformName, false};
  json::Node root;
  std::string name;
  int64_t until = 0;
  // A mark that does not parse, is not an object, or has a non-null name or until of the wrong
  // type sets ok to false. A missing or null field keeps its default instead ("" for name, 0 for
  // until).
  bool ok = json::Parse(*mark, &root).ok() && root.is_object();
  if (ok) {
    if (const json::Node* n = root.FindFold("name"); n != nullptr && !n->is_null()) ok = n->GetString(&name).ok();
  }
  if (ok) {
    if (const json::Node* u = root.FindFold("until"); u != nullptr && !u->is_null()) ok = u->GetInt64(&until).ok();
  }
  // The mark is dropped and cleared when it is unreadable, expired, or when the platform already
  // reports the marked name. Expiry is strict: with until = 1150, a read at now = 1150 still keeps
  // the marked name, and a read at 1151 takes the platform's.
  if (!ok || unixSeconds(now) > until || name == platformName) return {platformName, true};
  return {name, false};
}

std::optional<std::string> settleRenamedName(const std::string& platformName, base::WallTime now,
                                             fw::PrivateState& priv, fw::Diagnostics& diags) {
  // Errors from reading the mark go into a separate markDiags and are not passed on. Like an
  // absent or empty mark, they yield nullopt, meaning no name to settle on.
  fw::Diagnostics markDiags;
  const std::optional<std::string> mark = priv.GetKey(kRenamedKey, markDiags);
  if (markDiags.HasError() || !mark.has_value() || mark->empty()) return std::nullopt;
  const staleReadResult kept = nameAfterStaleRead(platformName, mark, now);
  // Clearing writes an empty string, which the next read treats as no mark. Only the diagnostics
  // of this write reach `diags`.
  if (kept.clearMark) priv.SetKey(kRenamedKey, "", diags);
  return kept.name;
}

std::vector<serverIPRef> serverIPObjects(const serverModel& m) {
  std::vector<serverIPRef> out;
  // An unknown `ips` list gives no entries. Elements are skipped when unknown, not an object, or
  // when their id is unknown or does not convert to int64. An address that is not a known string
  // is recorded as "".
  if (!m.IPs.IsKnown()) return out;
  for (const auto& e : m.IPs.Elements()) {
    if (!e.IsKnown() || e.type().kind() != fw::Type::Kind::kObject) continue;
    const fw::Value id = e.Attr("id");
    if (!id.IsKnown()) continue;
    const auto n = id.AsNumber().ToInt64();
    if (!n) continue;
    const fw::Value addr = e.Attr("address");
    const bool text = addr.IsKnown() && addr.type().kind() == fw::Type::Kind::kString;
    out.push_back({*n, text ? addr.AsString() : std::string()});
  }
  return out;
}

bool releaseIPsOnDelete(const serverModel& m) {
  publicIPv4Model p;
  // A public_ipv4 value that cannot be decoded counts as not releasing, and so does a null or
  // unknown `new`.
  if (!decodePublicIPv4(m.PublicIPv4, &p)) return false;
  return p.New.IsKnown() && p.New.ValueBool();
}

bool wantResizeChange(const serverModel& plan, const serverModel& state) {
  // Unknown cores or memory defer the decision, so the result is false. Otherwise a change in
  // null-ness or value of either counts. For example, plan cores 4 against state 2 gives true.
  if (plan.Cores.IsUnknown() || plan.MemoryMB.IsUnknown()) return false;
  if (plan.Cores.IsNull() != state.Cores.IsNull()) return true;
  if (plan.Cores.ValueInt64() != state.Cores.ValueInt64()) return true;
  if (plan.MemoryMB.IsNull() != state.MemoryMB.IsNull()) return true;
  return plan.MemoryMB.IsKnown() && plan.MemoryMB.ValueInt64() != state.MemoryMB.ValueInt64();
}

bool stateOnlyPass(const serverModel& c, const serverModel& p, const serverModel& s) {
  // An attribute passes when the configuration leaves it null, so the platform's value stands, or
  // when the plan knows it and it equals state. One failing attribute of the seven means the
  // platform has to be asked. For example, a planned cores value that is unknown fails even if the
  // config sets it.
  auto pass = [](bool configNull, bool plannedUnknown, bool equal) { return configNull || (!plannedUnknown && equal); };
  return pass(c.Name.IsNull(), p.Name.IsUnknown(), p.Name == s.Name) &&
         pass(c.Cores.IsNull(), p.Cores.IsUnknown(), p.Cores == s.Cores) &&
         pass(c.MemoryMB.IsNull(), p.MemoryMB.IsUnknown(), p.MemoryMB == s.MemoryMB) &&
         pass(c.DiskGB.IsNull(), p.DiskGB.IsUnknown(), p.DiskGB == s.DiskGB) &&
         pass(c.PlanID.IsNull(), p.PlanID.IsUnknown(), p.PlanID == s.PlanID) &&
         pass(c.Started.IsNull(), p.Started.IsUnknown(), p.Started == s.Started) &&
         pass(c.Tags.IsNull(), p.Tags.IsUnknown(), p.Tags.Equals(s.Tags));
}

// Fills the computed attributes too (status, addresses, host, pending reboot), so an update that
// changes nothing on them does not show them as unknown. PublicIPv4 is not among the fields
// copied.
void keepObservedFrom(serverModel& p, const serverModel& s) {
  fillUnknown(p.ID, s.ID);
  fillUnknown(p.Name, s.Name);
  fillUnknown(p.Cores, s.Cores);
  fillUnknown(p.MemoryMB, s.MemoryMB);
  fillUnknown(p.DiskGB, s.DiskGB);
  fillUnknown(p.PlanID, s.PlanID);
  fillUnknown(p.GpuPackage, s.GpuPackage);
  fillUnknown(p.DiskType, s.DiskType);
  fillUnknown(p.CurrentHost, s.CurrentHost);
  fillUnknown(p.Started, s.Started);
  fillUnknown(p.Status, s.Status);
  fillUnknown(p.IPv4, s.IPv4);
  fillUnknown(p.IPv6, s.IPv6);
  fillUnknown(p.ImageName, s.ImageName);
  fillUnknown(p.ServerType, s.ServerType);
  fillUnknown(p.IsRouter, s.IsRouter);
  fillUnknown(p.PendingReboot, s.PendingReboot);
  fillUnknown(p.AdminUser, s.AdminUser);
  fillUnknown(p.Tags, s.Tags);
  fillUnknown(p.GpuCards, s.GpuCards);
  fillUnknown(p.IPs, s.IPs);
}

}  // namespace provider
