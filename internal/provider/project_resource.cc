/*
 * Manages an account-level project. Create orders it and polls until the platform no longer
 * reports it Pending; update renames it or sets its labels; delete asks the platform to close it,
 * asking again while it answers busy, and then waits until the project can no longer be read.
 * Create, read and update all pass the platform's answer through fillProject, which keeps the
 * configured spelling of the name and, on writes, the planned labels. When an order fails with an
 * uncertain outcome, create compares a project list taken before the order with a fresh one, so it
 * can name a project that may have been made. The plan hooks refuse two spellings of one label and
 * warn before a project is closed.
 */
#include "internal/provider/project_resource.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "base/log.h"
#include "internal/klclient/problem.h"
#include "internal/klclient/wait.h"
#include "internal/provider/helpers.h"
#include "internal/provider/imports.h"
#include "internal/provider/patterns.h"
#include "internal/provider/platform_waits.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/shared_validators.h"
#include "internal/provider/unicode.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

namespace {

// The platform answers busy while another change of the account's projects
// runs; closing is asked again until the delete time-out rather than giving
// up after a handful of answers.
constexpr int64_t kCloseBusyTolerance = int64_t{1} << 20;

const char* const kResourceDescription =
    "A Virtual Data Center project of the account. It needs an account key (client area, API tokens, Account "
    "keys); a project key is answered with `account_key_required`. Ordering a project is free: only what is "
    "created inside it is paid. A new project is ready within seconds, and the provider waits until it is active. "
    "An account holds up to 10 projects (partners more), counting those ordered in the client area.\n\n"
    "Only an empty project is deleted: no servers or routers, no public IP addresses, no private networks besides "
    "the default one, no ISO images or server images of your own. Otherwise destroy stops with the list of what "
    "is left and nothing is closed. Closing is final, and what the project ran up in the current period is "
    "invoiced when it closes.\n\n"
    "To work inside the project, the account key needs a provider configuration with `project_id` set to this "
    "project's `id` (an alias per project). That id must be known when the plan starts, so create the project in "
    "a run of its own (a targeted apply) or in a configuration of its own. Resources inside the project are not "
    "linked to it by `project_id`: in one configuration give them `depends_on = [kalvora_project.<name>]`, so "
    "that destroy removes them before it closes the project.";

const char* const kIDDescription = "ID of the project - the value for `project_id` of a provider configuration.";
const char* const kNameDescription =
    "Name of the project, as the client area shows it: Latin letters, digits, space, dot, dash and underscore, up "
    "to 64 characters. Changed in place. Renaming is refused while the account has an unpaid invoice; changing "
    "only `labels` is not.";
const char* const kLabelsDescription =
    "Your labels, to find the project again. Not set: the labels are left alone. Set: the project's labels are "
    "brought to exactly this set; an empty set removes them all. Up to 10 labels of Latin letters, digits, dot, "
    "dash and underscore, up to 50 characters each, not starting with `qv-`. The platform compares labels without "
    "regard to letter case and keeps one of two spellings, so two spellings of one label are refused at plan "
    "time. The API returns them sorted alphabetically without regard to letter case; their order does not matter.";
const char* const kStatusDescription =
    "`Active` or `Suspended` (the account has an unpaid invoice past its due date); `Pending` only while a new "
    "project is being set up.";
const char* const kCreatedAtDescription = "When the project was created (RFC 3339; the platform keeps the date).";

// Turns the platform's label list into the set value kept in state.
fw::Value labelsSet(const std::vector<std::string>& labels) {
  std::vector<fw::Value> elems;
  elems.reserve(labels.size());
  for (const auto& l : labels) elems.push_back(fw::Value::String(l));
  return fw::Value::Set(fw::Type::String(), std::move(elems));
}

// The labels a write sends: the planned set when it is known, else none.
// A set that cannot be read ends the operation with an error.
bool plannedLabels(const fw::Value& planned, std::optional<std::vector<std::string>>* out, fw::Diagnostics& diags) {
  // Reset first, so an unknown plan leaves the optional empty and the write then sends no labels
  // at all.
  out->reset();
  // An unknown set is not an error: the write goes ahead without labels.
  if (!planned.IsKnown()) return true;
  auto labels = setToStrings(planned);
  if (!labels.ok()) {
    diags.AddError("Could not read the labels of the configuration", labels.error().Message());
    return false;
  }
  *out = std::move(*labels);
  return true;
}

// Polls the new project until the platform has set it up.
base::Result<klclient::AccountProject> waitActive(const base::Context& ctx, klclient::Client& client, int64_t id) {
  // The first poll waits one minimum interval, since the project was only just ordered; up to five
  // transient errors are tolerated.
  auto cfg = waitCfg();
  cfg.InitialDelay = cfg.MinInterval;
  cfg.Tolerate = [](const base::Error& e) { return klclient::IsTransient(e); };
  cfg.MaxTolerated = 5;
  klclient::wait::Probe<klclient::AccountProject> probe =
      [&client, id](const base::Context& c) -> base::Result<klclient::wait::Outcome<klclient::AccountProject>> {
    klclient::wait::Outcome<klclient::AccountProject> r;
    auto project = client.AccountProjectGet(c, id);
    if (!project.ok()) {
      // A provisioning error means the project cannot be read yet; an outcome with no verdict
      // keeps the poll going.
      if (klclient::ProjectProvisioning(project.error())) return r;
      return project.error();
    }
    // Any status other than Pending ends the wait, Suspended included, and the project record
    // becomes the result.
    if (project->Status != "Pending") {
      r.Verdict = klclient::wait::VerdictDone;
      r.Value = std::move(*project);
    }
    return r;
  };
  return klclient::wait::For<klclient::AccountProject>(ctx, cfg, probe, client.waitEnv());
}

// Asks the platform to close the project, again while it answers busy.
base::Error askClosing(const base::Context& ctx, klclient::Client& client, int64_t id) {
  auto cfg = waitCfg();
  // Only busy answers are tolerated, and the limit is so high that the context's deadline, not the
  // count, ends the retries.
  cfg.Tolerate = [](const base::Error& e) { return klclient::IsBusy(e); };
  cfg.MaxTolerated = kCloseBusyTolerance;
  klclient::wait::Probe<bool> probe = [&client,
                                       id](const base::Context& c) -> base::Result<klclient::wait::Outcome<bool>> {
    base::Error err = client.AccountProjectDelete(c, id);
    // not_found counts as done: a project already gone, whether closed by an earlier request or
    // elsewhere, still completes this step.
    if (!err.ok() && !klclient::Gone(err, "not_found")) return err;
    return klclient::wait::Outcome<bool>{.Verdict = klclient::wait::VerdictDone};
  };
  // Only the error is kept; a done outcome gives an ok error.
  return klclient::wait::For<bool>(ctx, cfg, probe, client.waitEnv()).error();
}

// Waits until the platform no longer knows the project.
base::Error waitClosed(const base::Context& ctx, klclient::Client& client, int64_t id) {
  auto cfg = waitCfg();
  cfg.Tolerate = [](const base::Error& e) { return klclient::IsTransient(e); };
  cfg.MaxTolerated = 5;
  klclient::wait::Probe<bool> probe = [&client,
                                       id](const base::Context& c) -> base::Result<klclient::wait::Outcome<bool>> {
    klclient::wait::Outcome<bool> r;
    auto project = client.AccountProjectGet(c, id);
    // Still readable, so the poll goes on.
    if (project.ok()) return r;
    // Errors other than not_found end the wait, except transient ones, which cfg tolerates up to
    // five times.
    if (!klclient::Gone(project.error(), "not_found")) return project.error();
    r.Verdict = klclient::wait::VerdictDone;
    return r;
  };
  return klclient::wait::For<bool>(ctx, cfg, probe, client.waitEnv()).error();
}

class projectResource final : public ResourceSkeleton<projectModel>,
                              public fw::ResourceWithImportState,
                              public fw::ResourceWithModifyPlan {
 public:
  // On the account-level paths the plain not_found is the project's own.
  projectResource()
      : ResourceSkeleton(
            {.typeSuffix = "_project", .goneCodes = {"not_found"}, .readFailure = "Could not read the project"}) {}

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kResourceDescription);
    const auto& p = patterns();
    // Computed values that do not change after creation keep their state value in plans instead of
    // showing as unknown.
    auto keep = [] { return std::vector{fw::planmodifier::UseStateForUnknown()}; };
    s.attributes["id"] = described(fw::Int64Attribute().Computed(), kIDDescription).PlanModifiers(keep());
    // Length is checked as 1 to 64 UTF-8 characters, together with the character pattern of
    // project names.
    s.attributes["name"] =
        described(fw::StringAttribute().Required(), kNameDescription)
            .Validators({fw::stringvalidator::UTF8LengthBetween(1, 64),
                         matchesPattern(p.projectNamePattern,
                                        "must consist of Latin letters, digits, space, dot, dash and underscore")});
    // No plan modifier: an unconfigured value is planned as unknown on every
    // change, since the platform may answer with labels of its own.
    s.attributes["labels"] =
        described(fw::SetAttribute(fw::Type::String()).Optional().Computed(), kLabelsDescription)
            .Validators({fw::setvalidator::SizeAtMost(10),
                         fw::setvalidator::ValueStringsAre(
                             {fw::stringvalidator::UTF8LengthBetween(1, 50),
                              matchesPattern(p.projectLabelPattern,
                                             "must consist of Latin letters, digits, dot, underscore and dash"),
                              noReservedTagPrefixValidator()})});
    s.attributes["status"] = described(fw::StringAttribute().Computed(), kStatusDescription).PlanModifiers(keep());
    s.attributes["created_at"] =
        described(fw::StringAttribute().Computed(), kCreatedAtDescription).PlanModifiers(keep());
    // The timeouts block gives the deadlines under which the waits in create and delete run.
    s.blocks["timeouts"] = timeoutsBlock<projectModel>();
  }

  void ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    modifyPlan(ctx, req, resp);
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

 protected:
  // The import ID must be the numeric project id.
  void importID(const Call&, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    importInt64ID(req, resp, "project");
  }

  // Create and update plans both refuse two spellings of one label; the destroy plan does not
  // check labels.
  void planCreate(const PlanCall&, const projectModel& plan, fw::ModifyPlanResponse& resp) override {
    refuseTwoSpellings(plan, resp);
  }
  void planUpdate(const PlanCall&, const projectModel& plan, const projectModel&,
                  fw::ModifyPlanResponse& resp) override {
    refuseTwoSpellings(plan, resp);
  }
  // Warns on every destroy plan, naming the id and the name taken from state.
  void planDestroy(const PlanCall&, const projectModel& prior, fw::ModifyPlanResponse& resp) override {
    resp.diagnostics.AddWarning(
        "The project will be closed",
        "Project " + std::to_string(prior.ID.ValueInt64()) + " (" + prior.Name.ValueString() +
            ") will be closed for good: its id is not reused, and every key of the project stops working. What it "
            "ran up in the current period is invoiced when it closes.\n\nOnly an empty project is closed. If "
            "servers, routers, public IP addresses, private networks besides the default one, ISO images or server "
            "images are still in it - including ones outside this configuration - the platform refuses and names "
            "them, and nothing is closed.");
  }

  void create(const Call& call, projectModel& plan, fw::CreateResponse& resp) override {
    auto& diags = resp.diagnostics;
    const base::Context& octx = call.ctx;

    std::optional<std::vector<std::string>> labels;
    // An unknown planned label set orders the project without labels; a set that cannot be read
    // stops before any request.
    if (!plannedLabels(plan.Labels, &labels, diags)) return;

    // A failed listing does not stop the order; it only leaves an uncertain
    // outcome without a search.
    auto before = projectIDs(octx, call.client);
    const std::string& name = plan.Name.ValueString();
    auto project = call.client.AccountProjectCreate(octx, name, labels);
    if (!project.ok()) {
      const base::Error& err = project.error();
      // Refusals that come before any project is made: nothing to look for.
      static constexpr ApiCodes kRefused{"project_busy", "quota_exceeded"};
      // Either the request certainly never ran or the platform refused with one of these two
      // codes, so no project was made and there is nothing to search for.
      if (klclient::HandlerCertainlyNotRun(err) || kRefused.has(err)) {
        diags.AddError("Could not order the project", err.Message());
        return;
      }
      std::string detail;
      // Without the earlier list there is nothing to compare against, so the outcome is reported
      // as unknown.
      if (!before.ok()) {
        detail =
            "The outcome of the order is unknown: the project may have been created.\n\nCheck GET /v1/projects (or "
            "the client area) before running apply again: the next apply orders a new project.\n\n";
      } else if (auto found = findNewProject(octx, call.client, name, *before)) {
        const std::string id = std::to_string(found->ID);
        detail = "The order failed after the project was created: project " + id + " (" + found->Name +
                 ") exists and is NOT in Terraform state. Take it over instead of ordering another one:\n"
                 "terraform import <resource address> " +
                 id + " (tofu import in OpenTofu)\n\n";
      } else {
        detail =
            "The outcome of the order is unknown: the project may have been created.\n\nNo new project with this "
            "name is listed yet. Check GET /v1/projects (or the client area) before running apply again: the next "
            "apply orders a new project.\n\n";
      }
      diags.AddError("The project order did not complete", detail + err.Message());
      return;
    }

    // In state from the moment the id is known: a failed wait leaves a
    // tainted resource that the next apply closes and orders again.
    plan.ID = fw::types::Int64Value(project->ID);
    // Passing true keeps the planned labels when they are known, so state shows the configured set
    // rather than the platform's ordering of it.
    fillProject(plan, *project, true, diags);
    resp.state.Set(plan, diags);
    // If state could not be set there is no point in waiting.
    if (diags.HasError()) return;

    // Polls until the status leaves Pending; a failure here leaves the id already written to
    // state.
    auto active = waitActive(octx, call.client, project->ID);
    if (!active.ok()) {
      diags.AddError("The project was ordered but did not become active",
                     "Project " + std::to_string(project->ID) +
                         " is ordered and recorded in state as tainted: the next apply closes it (it is empty) and "
                         "orders a new one.\n\n" +
                         active.error().Message());
      return;
    }
    // The active record replaces the one from the order, e.g. a status of Pending becomes Active.
    fillProject(plan, *active, true, diags);
    resp.state.Set(plan, diags);
  }

  // Other errors, including not_found, go back to the caller unchanged.
  base::Error read(const Call& call, projectModel& state, fw::ReadResponse& resp) override {
    auto project = call.client.AccountProjectGet(call.ctx, state.ID.ValueInt64());
    if (!project.ok()) {
      if (klclient::ProjectProvisioning(project.error())) {
        // Still being set up: kept as it is, marked pending.
        state.Status = fw::types::StringValue("Pending");
        return {};
      }
      return project.error();
    }
    // Passing false takes the labels from the platform on every read, so labels changed elsewhere
    // show up as a difference.
    fillProject(state, *project, false, resp.diagnostics);
    return {};
  }

  void update(const Call& call, projectModel& plan, const projectModel& prior, fw::UpdateResponse& resp) override {
    auto& diags = resp.diagnostics;
    const base::Context& uctx = call.ctx;
    // The id is carried over from state, because the plan may hold it unknown.
    plan.ID = prior.ID;

    std::optional<std::string> name;
    // A name that differs only by the spacing sameTrimmed ignores is not sent.
    if (!sameTrimmed(plan.Name, prior.Name)) name = plan.Name.ValueString();
    std::optional<std::vector<std::string>> labels;
    // Labels are sent only when the plan knows them and they differ from state; the unknown set
    // planned for unconfigured labels leaves the platform's set untouched.
    if (plan.Labels.IsKnown() && !plan.Labels.Equals(prior.Labels)) {
      if (!plannedLabels(plan.Labels, &labels, diags)) return;
    }

    // With nothing to send, no request is made at all.
    if (name || labels) {
      auto project = call.client.AccountProjectUpdate(uctx, prior.ID.ValueInt64(), name, labels);
      if (!project.ok()) {
        diags.AddError("Could not change the project", project.error().Message());
        return;
      }
      // The answer fills status and created_at; a known planned label set stays as planned.
      fillProject(plan, *project, true, diags);
      resp.state.Set(plan, diags);
      return;
    }
    // Only the spelling around the name (or nothing the platform keeps)
    // changed: record it without a call.
    if (plan.Labels.IsUnknown()) plan.Labels = prior.Labels;
    // Status and creation time come from prior state, because no answer was fetched.
    plan.Status = prior.Status;
    plan.CreatedAt = prior.CreatedAt;
    resp.state.Set(plan, diags);
  }

  void remove(const Call& call, const projectModel& state, fw::DeleteResponse& resp) override {
    auto& diags = resp.diagnostics;
    const base::Context& dctx = call.ctx;
    const int64_t id = state.ID.ValueInt64();
    const std::string idText = std::to_string(id);

    // askClosing repeats the request while the platform answers busy; a refusal because the
    // project is not empty comes back as an error here.
    if (base::Error err = askClosing(dctx, call.client, id); !err.ok()) {
      // The blocker counts are turned into text by describeBlockers, and the message also asks for
      // things outside this configuration to be removed.
      if (auto blockers = klclient::ProjectNotEmpty(err)) {
        diags.AddError("The project is not empty",
                       "Project " + idText + " still holds " + describeBlockers(*blockers) +
                           ", so the platform did not close it, and nothing was changed. Remove them first - those "
                           "outside this configuration in the client area or through the API - and run destroy "
                           "again.\n\n" +
                           err.Message());
      } else {
        diags.AddError("Could not delete the project", err.Message());
      }
      return;
    }
    // The close was accepted; only the wait for the project to disappear failed, and that is
    // reported with the platform's error appended.
    if (base::Error err = waitClosed(dctx, call.client, id); !err.ok()) {
      diags.AddError("The project deletion was accepted but the project is still there",
                     "The platform accepted the deletion of project " + idText +
                         ", but it still reads as open. If it stays open, the closing was refused after it was "
                         "accepted (for example a server transfer started meanwhile): writes into the project reopen "
                         "within 10 minutes, then run destroy again.\n\n" +
                         err.Message());
    }
  }

 private:
  // Two spellings of one label would be one label on the platform.
  static void refuseTwoSpellings(const projectModel& plan, fw::ModifyPlanResponse& resp) {
    // Only a known set is checked; an unknown one is left until its value is known.
    if (!plan.Labels.IsKnown()) return;
    auto labels = setToStrings(plan.Labels);
    // A set that cannot be read adds no diagnostic here.
    if (!labels.ok()) return;
    // Names the two spellings that duplicateTagSpelling found, as they are written in the
    // configuration.
    if (auto dup = duplicateTagSpelling(*labels)) {
      resp.diagnostics.AddAttributeError(
          fw::Path::Root("labels"), "Two spellings of the same label",
          "The configuration lists " + GoQuote(dup->earlier) + " and " + GoQuote(dup->later) +
              ". The platform compares labels case-insensitively and keeps only one of them, so this "
              "configuration would never converge. Leave one spelling.\n\nThis refusal also stops a plain "
              "terraform destroy, which plans the configuration first; to destroy without fixing it, run "
              "terraform destroy -refresh=false.");
    }
  }
};

}  // namespace

// Copies the platform's answer into the model. The name keeps the model's text when
// keepIfSameTrimmed finds the two equal, so spacing alone never shows a difference. Labels are
// kept only when keepPlannedLabels is set and the model's set is known; otherwise they come from
// the platform. created_at comes from the answer; when the answer has none, a known value stays
// and an unknown one becomes null, so this field is never left unknown.
void fillProject(projectModel& m, const klclient::AccountProject& p, bool keepPlannedLabels, fw::Diagnostics&) {
  m.Name = keepIfSameTrimmed(m.Name, p.Name);
  if (!keepPlannedLabels || !m.Labels.IsKnown()) m.Labels = labelsSet(p.Labels);
  m.Status = fw::types::StringValue(p.Status);
  if (p.CreatedAt) {
    m.CreatedAt = fw::types::StringValue(*p.CreatedAt);
  } else if (m.CreatedAt.IsUnknown()) {
    m.CreatedAt = fw::types::String::Null();
  }
}

// Collects the ids of the account's projects for the comparison in create; a listing failure is
// returned as it is.
base::Result<std::set<int64_t>> projectIDs(const base::Context& ctx, klclient::Client& client) {
  auto list = client.AccountProjectList(ctx, "");
  if (!list.ok()) return list.error();
  std::set<int64_t> ids;
  for (const auto& p : *list) ids.insert(p.ID);
  return ids;
}

// Lists the projects again and returns the first one whose id was not in before and whose name
// matches by sameTrimmedText. A failed listing is only logged and gives nullopt, so create falls
// back to the unknown-outcome message.
std::optional<klclient::AccountProject> findNewProject(const base::Context& ctx, klclient::Client& client,
                                                       const std::string& name, const std::set<int64_t>& before) {
  auto list = client.AccountProjectList(ctx, "");
  if (!list.ok()) {
    base::LogWarn("could not list the projects after an uncertain order", {{"error", list.error().Message()}});
    return std::nullopt;
  }
  for (auto& p : *list) {
    if (!before.contains(p.ID) && sameTrimmedText(p.Name, name)) return std::move(p);
  }
  return std::nullopt;
}

// Known kinds come first, in this fixed order and with readable labels; the other kinds with a
// positive count follow as "count kind" strings, sorted; zero and negative counts are skipped.
// Example: {servers: 2, foo: 1, ips: 0} gives "2 server(s) or router(s), 1 foo".
std::string describeBlockers(const std::map<std::string, int64_t>& counts) {
  static const std::pair<const char*, const char*> kKnown[] = {
      {"servers", "server(s) or router(s)"},
      {"ips", "public IP address(es)"},
      {"networks", "private network(s) besides the default one"},
      {"isos", "ISO image(s)"},
      {"server_images", "server image(s)"},
  };
  std::vector<std::string> parts;
  for (const auto& [kind, label] : kKnown) {
    auto it = counts.find(kind);
    if (it != counts.end() && it->second > 0) parts.push_back(std::to_string(it->second) + " " + label);
  }
  std::vector<std::string> others;
  for (const auto& [kind, count] : counts) {
    if (count <= 0) continue;
    // A kind already rendered from the table is not repeated among the others.
    const bool known =
        std::any_of(std::begin(kKnown), std::end(kKnown), [&kind = kind](const auto& k) { return kind == k.first; });
    if (!known) others.push_back(std::to_string(count) + " " + kind);
  }
  std::sort(others.begin(), others.end());
  parts.insert(parts.end(), others.begin(), others.end());
  // When no count is positive, or counts is empty, a general phrase is returned instead of an
  // empty string.
  if (parts.empty()) return "resources (the platform did not list them)";
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

std::unique_ptr<fw::Resource> NewProjectResource() { return std::make_unique<projectResource>(); }

}  // namespace provider
