/*
 * Runs the Create of a server: it checks the configuration and the catalog, builds the request
 * body, notes the project's server ids, then orders the server. A failed order goes to
 * diagnoseCreateFailure, which searches by name for a server built anyway and, through
 * heldAddressHint, explains a refused named address. A successful order is written to state at
 * once. Then the platform task is awaited, power and tags are applied, and the server is re-read
 * and written again. Once the first state write succeeds, any later error adds a tainted-resource
 * warning.
 */
#include "internal/provider/server_create.h"

#include "base/cleanup.h"
#include "base/log.h"
#include "internal/klclient/problem.h"
#include "internal/provider/platform_waits.h"
#include "internal/provider/server_catalog.h"
#include "internal/provider/server_create_body.h"
#include "internal/provider/server_steps.h"
#include "internal/provider/unicode.h"

namespace provider {

namespace fw = framework;
namespace ft = framework::types;

namespace {

// Bounds the name search after a failed order; the search runs on a context detached from
// cancellation, so this limit is what ends it.
constexpr base::Duration kNameSearchTimeout = std::chrono::seconds(30);

}  // namespace

// Returns a paragraph only when the order failed with ip_not_found and the plan names an address
// id above 0; any other case, or a read of the address that fails for another reason, gives an
// empty string.
std::string heldAddressHint(const base::Context& ctx, klclient::Client& client, const serverModel& plan,
                            const base::Error& createErr) {
  if (!klclient::Gone(createErr, "ip_not_found")) return "";
  const auto id = requestedIPID(plan);
  if (!id) return "";
  // Detached from the stop request: the user needs this answer most when
  // the run was interrupted.
  const base::Duration budget =
      base::SaturatingAdd(base::SaturatingMul(kIPGetPause, kIPGetAttempts), std::chrono::seconds(10));
  // The budget covers every attempt of ipGetInsisting with its pauses, plus 10 seconds of slack;
  // saturating arithmetic keeps a large pause from overflowing. With, say, a 2 s pause and 5
  // attempts it is 20 s.
  auto [dctx, cancel] = base::WithTimeout(base::WithoutCancel(ctx), budget);
  // Ends the derived context on every return path.
  base::Cleanup cancelLater(cancel);
  auto ip = ipGetInsisting(dctx, client, *id, kIPGetAttempts, kIPGetPause);
  const std::string sid = std::to_string(*id);
  // A read that still reports ip_not_found after all attempts means the address cannot be seen by
  // this project right now; other read failures give no hint.
  if (!ip.ok()) {
    if (klclient::Gone(ip.error(), "ip_not_found")) {
      return "\n\nAddress " + sid +
             " could not be read right now: it is either held by a request that has not finished yet, or it does "
             "not belong to this project. Wait a minute and check GET /v1/ips; if the address is there and free, "
             "repeat with a NEW Idempotency-Key.";
    }
    return "";
  }
  // A successful read with no address gives no hint.
  if (!ip->has_value()) return "";
  const klapi::Ip& held = **ip;
  // A positive ServerId means another server holds the address; a missing id or 0 counts as free
  // and falls through to the last paragraph.
  if (held.ServerId.value_or(0) > 0) {
    const std::string holder = std::to_string(*held.ServerId);
    return "\n\nADDRESS " + held.Address + " (ID " + sid + ") EXISTS AND IS HELD BY SERVER " + holder +
           ". On a create, `ip_not_found` means \"the address is taken\", not \"there is no such address\": the "
           "address exists and belongs to this project.\nIf server " +
           holder +
           " is not in your state, it is most likely left over from a run that was interrupted before Terraform could "
           "write it down. Either import it:\n  terraform import <resource address> " +
           holder +
           "\n(tofu import in OpenTofu)\nor delete it in the client area, then run apply again.\nRetrying with the "
           "SAME "
           "Idempotency-Key will not help: this refusal is stored for up to 24 hours. Use a new key.";
  }
  return "\n\nAddress " + held.Address + " (ID " + sid +
         ") exists and is free right now, so one of two things happened: either its pool does not serve the chosen "
         "server type (an address is routed only on the type whose pool issued it), or another request of this "
         "project held it at that moment.\nIf the address is managed by a `kalvora_ip` resource, compare its "
         "`server_type_id` with the server's. The platform does not report the pool of an address, so for an address "
         "taken in the client area there is nothing to compare: check instead that its subnet matches an address "
         "that already works on this server type.\nIf the pool does match, repeat with a NEW Idempotency-Key.";
}

// Builds a single error whose detail starts with the platform's message and then grows with
// paragraphs: a server found by name, a cut-off request, and then either the address hint or a
// reminder about a reserved address.
void diagnoseCreateFailure(const base::Context& ctx, klclient::Client& client, const serverModel& plan,
                           const std::optional<klclient::IDSet>& before, const base::Error& createErr,
                           fw::Diagnostics& diags) {
  std::string detail = createErr.Message();
  // When the platform certainly did not run the handler, no server was built, so the name search
  // and the reserved-address reminder are skipped.
  const bool refusedBeforeWork = klclient::HandlerCertainlyNotRun(createErr);
  // Without a known, non-empty name there is nothing to search for.
  const bool named = plan.Name.IsKnown() && !plan.Name.ValueString().empty();
  if (!refusedBeforeWork && named) {
    // The search must still run after a stop request: that is when a server
    // may have been created without Terraform hearing of it.
    auto [sctx, cancel] = base::WithTimeout(base::WithoutCancel(ctx), kNameSearchTimeout);
    base::Cleanup cancelLater(cancel);
    // Both this client's own servers and every id listed before the order are excluded, so a match
    // is a server that appeared during the order. For example, with {12, 40} listed before and a
    // new 57 with the same name, only 57 can be returned.
    klclient::IDSet exclude = client.ServersCreatedHere();
    if (before) exclude.insert(before->begin(), before->end());
    auto found = client.FindServerByName(sctx, plan.Name.ValueString(), &exclude);
    // A failed or empty search adds nothing; the error still gets the other paragraphs.
    if (found.ok() && found->has_value()) {
      const klapi::Server& server = **found;
      // Without the earlier list only this client's own servers are excluded, so an older server
      // with the same name can match.
      if (!before) {
        detail +=
            "\n\nThe list of servers before the request could not be taken, so the server below was found by name "
            "alone - make sure it really is a new one.";
      }
      const std::string id = std::to_string(server.Id);
      detail += "\n\nTHE SERVER WAS CREATED AND IS ALREADY BEING BILLED: ID " + id + ", name " + GoQuote(server.Name) +
                ".\nA 5xx response from this operation does not mean the server is absent: it is created before the "
                "platform can report a failure.\nDo not repeat the request blindly - you would get a second server "
                "just like it. Choose one:\n  terraform import <resource address> " +
                id +
                "   - import this server (tofu import in OpenTofu);\n  or delete it in the client area and run "
                "terraform apply again.";
    }
  }
  // Added whether or not the search found a server, because a cancelled request may still be built
  // after the search has run.
  if (named && createErr.Is(base::Cancelled())) {
    detail +=
        "\n\nThe create request itself was cut off, and the platform may still build the server: a server named " +
        GoQuote(plan.Name.ValueString()) +
        " can appear within a minute, be billed, and be missing from your state. The next terraform plan warns "
        "about a server with the same name and gives its ID - import it then with terraform import <resource "
        "address> <ID> (tofu import in OpenTofu) instead of creating a second one.";
  }
  // The address hint takes the place of the generic paragraph. The reminder is shown only when
  // there is no hint, the handler may have run, and the plan carries a public_ipv4 block.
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

// The order of steps matters. Nothing is sent until every check passes, and state is written
// before any wait, so an interrupt during the wait still leaves the server tracked.
void createServer(const base::Context& opCtx, klclient::Client& client, serverModel& plan, const serverModel& config,
                  fw::CreateResponse& resp) {
  fw::Diagnostics& diags = resp.diagnostics;
  // Copied before applyServer fills plan from the server record, so applyPowerAndTags works toward
  // the planned power and tags.
  const ft::Bool plannedStarted = plan.Started;
  const fw::Value plannedTags = plan.Tags;

  // The catalog checks use the client and run only when the local rules passed.
  validateCreationRules(config, diags);
  if (!diags.HasError()) validateCatalog(opCtx, &client, config, diags);
  if (diags.HasError()) return;

  // The body carries the password: it is never logged.
  auto [body, bodyDiags] = buildCreateBody(plan, config);
  diags.Append(bodyDiags);
  if (diags.HasError()) return;

  // These ids let diagnoseCreateFailure tell a new server from an old one; a failed list is only
  // logged, and before stays absent.
  auto listed = client.ServerList(opCtx);
  std::optional<klclient::IDSet> before;
  if (!listed.ok()) {
    base::LogWarn("could not list the servers before creating one", {{"error", listed.error().Message()}});
  } else {
    before.emplace();
    for (const auto& s : *listed) before->insert(s.Id);
  }

  auto created = client.ServerCreate(opCtx, body);
  // A success reply whose id is 0 or negative is turned into an error, so it takes the failure
  // path, including the name search.
  if (created.ok() && created->Data.Id <= 0) {
    // A success without a server id tells nothing about what exists: a billed
    // server must not drop out of tracking, so it is handled as a lost answer.
    created = base::Error::New("the platform answered " + std::to_string(created->Status) +
                               " to the server order without a server id (request ID " + created->RequestID + ")");
  }
  if (!created.ok()) {
    diagnoseCreateFailure(opCtx, client, plan, before, created.error(), diags);
    return;
  }
  const klclient::Envelope<klapi::Server>& env = *created;
  const int64_t id = env.Data.Id;

  const std::string plannedName = plan.Name.IsKnown() ? plan.Name.ValueString() : std::string();
  // Compares against the list taken before the order, minus this client's servers; if that list
  // failed, the empty vector means no warning.
  const auto others =
      sameNameServers(listed.value_or(std::vector<klapi::Server>{}), plannedName, client.ServersCreatedHere());
  if (!others.empty()) {
    diags.AddWarning("Another server with this name was already in the project",
                     "Server " + std::to_string(id) + " has been created. The project already had " +
                         serverIDList(others) + " with the name " + GoQuote(plannedName) +
                         ".\nIf one of them is left over from an interrupted run and is not in your state, it keeps "
                         "being billed: import it into a resource of its own with terraform import <resource address> "
                         "<ID> (tofu import in OpenTofu), or delete it in the client area.");
  }

  // The first write uses the order's reply with false as the second argument; the final write
  // below uses true after a fresh read.
  plan.applyServer(env.Data, false);
  if (diags.HasError()) return;
  resp.state.Set(plan, diags);
  if (diags.HasError()) return;

  // From here on the server is in state; any error taints it. Runs when this
  // step returns: before the caller ends the bounded context and explains an
  // interrupt, so it stays a warning.
  base::Cleanup taintWarning([&diags, id] {
    // Runs on every return from this point, including a normal end, but warns only when some step
    // added an error.
    if (!diags.HasError()) return;
    diags.AddWarning("The server was created, but the resource is marked tainted",
                     "Server " + std::to_string(id) +
                         " exists and is being billed. Because of the error above Terraform marked the resource "
                         "tainted, and the next terraform apply will DESTROY it and create it again.\nIf the server is "
                         "fine, clear the mark: terraform untaint <resource address>, then run terraform plan and make "
                         "sure no replacement is proposed.");
  });

  // settle gets the order's task; an empty result ends the step, and the taint warning then fires
  // if an error was added.
  const std::optional<klapi::Server> settled = settle(opCtx, client, env.Task, id, diags);
  if (!settled) return;
  if (!applyPowerAndTags(opCtx, client, plannedStarted, plannedTags, *settled, diags)) return;
  // Re-read after power and tags so the final state matches the platform rather than the reply to
  // the order.
  auto rec = client.ServerGet(opCtx, id);
  if (!rec.ok()) {
    diags.AddError("Could not re-read the created server", rec.error().Message());
    return;
  }
  plan.applyServer(*rec, true);
  if (diags.HasError()) return;
  resp.state.Set(plan, diags);
}

}  // namespace provider
