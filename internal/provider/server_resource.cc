#include "internal/provider/server_resource.h"

#include <set>

#include "base/cleanup.h"
#include "base/log.h"
#include "internal/klclient/problem.h"
#include "internal/provider/client_base.h"
#include "internal/provider/helpers.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/platform_waits.h"
#include "internal/provider/server_catalog.h"
#include "internal/provider/server_create_body.h"
#include "internal/provider/server_plan.h"
#include "internal/provider/server_schema.h"
#include "internal/provider/server_update.h"
#include "internal/provider/unicode.h"
#include "tfplugin/framework/timeouts.h"

namespace provider {

namespace fw = framework;

namespace {

constexpr base::Duration kNameSearchTimeout = std::chrono::seconds(30);

}  // namespace

std::unique_ptr<fw::Resource> NewServerResource() { return std::make_unique<serverResource>(); }

void serverResource::Metadata(const fw::ResourceMetadataRequest& req, fw::ResourceMetadataResponse& resp) {
  resp.type_name = req.provider_type_name + "_server";
}

void serverResource::Schema(fw::ResourceSchemaResponse& resp) { resp.schema = serverSchema(); }

std::vector<klapi::Server> sameNameServers(const std::vector<klapi::Server>& list, const std::string& name,
                                           const klclient::IDSet& skip) {
  std::vector<klapi::Server> out;
  if (name.empty()) return out;
  for (const auto& s : list) {
    if (skip.count(s.Id) == 0 && EqualFoldSimple(s.Name, name)) out.push_back(s);
  }
  return out;
}

std::string serverIDList(const std::vector<klapi::Server>& servers) {
  if (servers.size() == 1) return "server " + std::to_string(servers[0].Id);
  std::string out = "servers ";
  for (size_t i = 0; i < servers.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(servers[i].Id);
  }
  return out;
}

std::string heldAddressHint(const base::Context& ctx, klclient::Client& client, const serverModel& plan,
                            const base::Error& createErr) {
  if (!klclient::Gone(createErr, "ip_not_found")) return "";
  const auto id = requestedIPID(ctx, plan);
  if (!id) return "";
  // Detached from the stop request: the user needs this answer most when
  // the run was interrupted.
  const base::Duration budget =
      base::SaturatingAdd(base::SaturatingMul(ipGetDelay, ipGetAttempts), std::chrono::seconds(10));
  auto [dctx, cancel] = base::WithTimeout(base::WithoutCancel(ctx), budget);
  auto [ip, err] = ipGetInsisting(dctx, client, *id, ipGetAttempts, ipGetDelay);
  cancel();
  const std::string sid = std::to_string(*id);
  if (err) {
    if (klclient::Gone(err, "ip_not_found")) {
      return "\n\nAddress " + sid +
             " could not be read right now: it is either held by a request that has not finished yet, or it does "
             "not belong to this project. Wait a minute and check GET /v1/ips; if the address is there and free, "
             "repeat with a NEW Idempotency-Key.";
    }
    return "";
  }
  if (!ip) return "";
  if (ip->ServerId.value_or(0) > 0) {
    const std::string holder = std::to_string(*ip->ServerId);
    return "\n\nADDRESS " + ip->Address + " (ID " + sid + ") EXISTS AND IS HELD BY SERVER " + holder +
           ". On a create, `ip_not_found` means \"the address is taken\", not \"there is no such address\": the "
           "address exists and belongs to this project.\nIf server " +
           holder +
           " is not in your state, it is most likely left over from a run that was interrupted before Terraform could "
           "write it down. Either import it:\n  terraform import <resource address> " +
           holder +
           "\n(tofu import in OpenTofu)\nor delete it in the client area, then run apply again.\nRetrying with the SAME "
           "Idempotency-Key will not help: this refusal is stored for up to 24 hours. Use a new key.";
  }
  return "\n\nAddress " + ip->Address + " (ID " + sid +
         ") exists and is free right now, so one of two things happened: either its pool does not serve the chosen "
         "server type (an address is routed only on the type whose pool issued it), or another request of this "
         "project held it at that moment.\nIf the address is managed by a `kalvora_ip` resource, compare its "
         "`server_type_id` with the server's. The platform does not report the pool of an address, so for an address "
         "taken in the client area there is nothing to compare: check instead that its subnet matches an address "
         "that already works on this server type.\nIf the pool does match, repeat with a NEW Idempotency-Key.";
}

void diagnoseCreateFailure(const base::Context& ctx, klclient::Client& client, const serverModel& plan,
                           const std::optional<klclient::IDSet>& before, const base::Error& createErr,
                           fw::Diagnostics& diags) {
  std::string detail = createErr.Message();
  const bool refusedBeforeWork = klclient::HandlerCertainlyNotRun(createErr);
  const bool named = plan.Name.IsKnown() && !plan.Name.Get().empty();
  if (!refusedBeforeWork && named) {
    // The search must still run after a stop request: that is when a server
    // may have been created without Terraform hearing of it.
    auto [sctx, cancel] = base::WithTimeout(base::WithoutCancel(ctx), kNameSearchTimeout);
    klclient::IDSet exclude = client.ServersCreatedHere();
    if (before) exclude.insert(before->begin(), before->end());
    auto [found, err] = client.FindServerByName(sctx, plan.Name.Get(), &exclude);
    cancel();
    if (!err && found) {
      if (!before) {
        detail +=
            "\n\nThe list of servers before the request could not be taken, so the server below was found by name "
            "alone - make sure it really is a new one.";
      }
      const std::string id = std::to_string(found->Id);
      detail += "\n\nTHE SERVER WAS CREATED AND IS ALREADY BEING BILLED: ID " + id + ", name " + GoQuote(found->Name) +
                ".\nA 5xx response from this operation does not mean the server is absent: it is created before the "
                "platform can report a failure.\nDo not repeat the request blindly - you would get a second server "
                "just like it. Choose one:\n  terraform import <resource address> " +
                id +
                "   - import this server (tofu import in OpenTofu);\n  or delete it in the client area and run "
                "terraform apply again.";
    }
  }
  if (named && createErr.Is(base::Cancelled())) {
    detail += "\n\nThe create request itself was cut off, and the platform may still build the server: a server named " +
              GoQuote(plan.Name.Get()) +
              " can appear within a minute, be billed, and be missing from your state. The next terraform plan warns "
              "about a server with the same name and gives its ID - import it then with terraform import <resource "
              "address> <ID> (tofu import in OpenTofu) instead of creating a second one.";
  }
  const std::string hint = heldAddressHint(ctx, client, plan, createErr);
  if (!hint.empty()) {
    detail += hint;
  } else if (!refusedBeforeWork && !plan.PublicIPv4.IsNull()) {
    detail +=
        "\n\nThe request carried a public address. It is reserved BEFORE the server is created, and on failure it "
        "stays with the project and keeps being billed: check GET /v1/ips.";
  }
  diags.AddError("Could not create the server", detail);
}

std::pair<std::optional<klapi::Server>, bool> settle(const base::Context& ctx, klclient::Client& client,
                                                     const std::optional<klapi::Task>& task, int64_t id,
                                                     fw::Diagnostics& diags) {
  if (auto err = client.WaitTask(ctx, task, waitCfg(ctx)); err) {
    if (err.Is(klclient::ErrTaskVanished())) {
      base::LogWarn("the task record vanished from the queue, judging by the server status", {{"server", id}});
    } else {
      diags.AddError("The platform did not finish the operation", err.Message());
      return {std::nullopt, false};
    }
  }
  auto [rec, err] = client.WaitServerSettled(ctx, id, waitCfg(ctx));
  if (err) {
    diags.AddError("The server never reached a stable status", err.Message());
    return {std::nullopt, false};
  }
  if (rec.Status.str() == "error") {
    diags.AddError("The platform left the server in the error status",
                   "Server " + std::to_string(id) + " (" + rec.Name + ") is in status " + GoQuote(rec.Status.str()) +
                       " after the operation.\nThat means the operation was not carried through. The server is still "
                       "there and keeps being billed.\nWhat to do: open the server in the client area and look at its "
                       "latest events; if the status persists, contact support - only an operator can clear it.");
    return {std::move(rec), false};
  }
  return {std::move(rec), true};
}

powerStepResult powerStep(const base::Context& ctx, klclient::Client& client, int64_t id, const std::string& action,
                          bool wantOn, fw::Diagnostics& diags) {
  auto [env, err] = client.ServerPower(ctx, id, action);
  if (err) {
    const std::string code = klclient::ErrorCode(err);
    if (code == "service_suspended" || code == "client_has_debt") {
      diags.AddError("Power cannot be controlled right now",
                     "The project is suspended, or its owner has an overdue invoice: the platform closes every power "
                     "operation, including powering off. Pay the invoice in the client area and try again.\n\n" +
                         err.Message());
    } else {
      diags.AddError("Could not run the power operation (" + action + ")", err.Message());
    }
    return {false, false};
  }
  if (auto werr = client.WaitTask(ctx, env.Task, waitCfg(ctx)); werr && !werr.Is(klclient::ErrTaskVanished())) {
    diags.AddError("The power operation did not finish", werr.Message());
    return {true, false};
  }
  if (auto [rec, perr] = client.WaitServerPower(ctx, id, wantOn, waitCfg(ctx)); perr) {
    diags.AddError("The server did not reach the configured power state", perr.Message());
    return {true, false};
  }
  return {true, true};
}

bool applyPower(const base::Context& ctx, klclient::Client& client, int64_t id, const ft::Bool& started,
                const klapi::Server* rec, fw::Diagnostics& diags) {
  if (!started.IsKnown()) return true;
  const bool want = started.Get();
  if (rec != nullptr) {
    if (rec->Power == want) return true;
    bool effective = rec->Power;
    const std::string& status = rec->Status.str();
    if (status == "shutdown" || status == "stopping") {
      effective = false;
    } else if (status == "starting") {
      effective = true;
    }
    if (effective == want) return true;
  }
  return powerStep(ctx, client, id, want ? "power-on" : "power-off", want, diags).ok;
}

bool applyPowerAndTags(const base::Context& ctx, klclient::Client& client, const ft::Bool& started,
                       const fw::Value& tags, const klapi::Server& settled, fw::Diagnostics& diags) {
  if (tags.IsKnown()) {
    auto [labels, err] = setToStrings(ctx, tags);
    if (err) {
      diags.AddError("Could not parse the list of labels", err.Message());
      return false;
    }
    for (const auto& label : labels) {
      if (auto terr = client.ServerTagAdd(ctx, settled.Id, label); terr) {
        diags.AddError("Could not add the label " + GoQuote(label), terr.Message());
        return false;
      }
    }
  }
  return applyPower(ctx, client, settled.Id, started, &settled, diags);
}

void serverResource::Create(const base::Context& ctx, const fw::CreateRequest& req, fw::CreateResponse& resp) {
  fw::Diagnostics& diags = resp.diagnostics;
  interruptExplainer explain(ctx, diags);  // declared first: runs after every other step
  if (!requireClient(client, diags)) return;

  serverModel plan;
  req.plan.Get(plan, diags);
  if (diags.HasError()) return;
  const base::Duration timeout = fw::timeouts::Create(plan.Timeouts, kServerCreateTimeout, diags);
  if (diags.HasError()) return;
  auto [opCtx, cancel] = base::WithTimeout(ctx, timeout);
  base::Cleanup cancelLater(cancel);
  const ft::Bool plannedStarted = plan.Started;
  const fw::Value plannedTags = plan.Tags;

  serverModel config;
  req.config.Get(config, diags);
  if (diags.HasError()) return;
  validateCreationRules(opCtx, config, diags);
  if (!diags.HasError()) validateCatalog(opCtx, client.get(), config, diags);
  if (diags.HasError()) return;

  // The body carries the password: it is never logged.
  auto [body, bodyDiags] = buildCreateBody(opCtx, plan, config);
  diags.Append(bodyDiags);
  if (diags.HasError()) return;

  auto [listed, listErr] = client->ServerList(opCtx);
  std::optional<klclient::IDSet> before;
  if (listErr) {
    base::LogWarn("could not list the servers before creating one", {{"error", listErr.Message()}});
    listed.clear();
  } else {
    before.emplace();
    for (const auto& s : listed) before->insert(s.Id);
  }

  auto [env, key, createErr] = client->ServerCreate(opCtx, body);
  (void)key;
  if (!createErr && env.Data.Id <= 0) {
    // A success without a server id tells nothing about what exists: a billed
    // server must not drop out of tracking, so it is handled as a lost answer.
    createErr = base::Error::New("the platform answered " + std::to_string(env.Status) +
                                 " to the server order without a server id (request ID " + env.RequestID + ")");
  }
  if (createErr) {
    diagnoseCreateFailure(opCtx, *client, plan, before, createErr, diags);
    return;
  }
  const int64_t id = env.Data.Id;

  const std::string plannedName = plan.Name.IsKnown() ? plan.Name.Get() : std::string();
  const auto others = sameNameServers(listed, plannedName, client->ServersCreatedHere());
  if (!others.empty()) {
    diags.AddWarning("Another server with this name was already in the project",
                     "Server " + std::to_string(id) + " has been created. The project already had " +
                         serverIDList(others) + " with the name " + GoQuote(plannedName) +
                         ".\nIf one of them is left over from an interrupted run and is not in your state, it keeps "
                         "being billed: import it into a resource of its own with terraform import <resource address> "
                         "<ID> (tofu import in OpenTofu), or delete it in the client area.");
  }

  diags.Append(plan.applyServer(opCtx, env.Data, false));
  if (diags.HasError()) return;
  resp.state.Set(plan, diags);
  if (diags.HasError()) return;

  // From here on the server is in state; any error taints it. Declared after
  // the cancellation and the interrupt explainer, so it runs before both and
  // stays a warning.
  base::Cleanup taintWarning([&diags, id] {
    if (!diags.HasError()) return;
    diags.AddWarning("The server was created, but the resource is marked tainted",
                     "Server " + std::to_string(id) +
                         " exists and is being billed. Because of the error above Terraform marked the resource "
                         "tainted, and the next terraform apply will DESTROY it and create it again.\nIf the server is "
                         "fine, clear the mark: terraform untaint <resource address>, then run terraform plan and make "
                         "sure no replacement is proposed.");
  });

  auto [settled, ok] = settle(opCtx, *client, env.Task, id, diags);
  if (!ok) return;
  if (!applyPowerAndTags(opCtx, *client, plannedStarted, plannedTags, *settled, diags)) return;
  auto [rec, readErr] = client->ServerGet(opCtx, id);
  if (readErr) {
    diags.AddError("Could not re-read the created server", readErr.Message());
    return;
  }
  diags.Append(plan.applyServer(opCtx, rec, true));
  if (diags.HasError()) return;
  resp.state.Set(plan, diags);
}

void serverResource::Update(const base::Context& ctx, const fw::UpdateRequest& req, fw::UpdateResponse& resp) {
  if (!requireClient(client, resp.diagnostics)) return;
  serverUpdate(ctx, *client, req, resp);
}

void serverResource::ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req,
                                fw::ModifyPlanResponse& resp) {
  serverModifyPlan(ctx, client.get(), req, resp);
}

}  // namespace provider
