// kalvora_project: a Virtual Data Center project of the account, ordered,
// renamed, relabelled and closed with an account key through the account-level
// endpoints under /projects.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "internal/klclient/client.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/timeouts.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct projectModel {
  framework::types::Int64 ID;
  framework::types::String Name;
  framework::Value Labels;  // set of strings
  framework::types::String Status;
  framework::types::String CreatedAt;
  framework::timeouts::Field<{
      .create = std::chrono::minutes(5), .update = std::chrono::minutes(5), .remove = std::chrono::minutes(10)}>
      Timeouts;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("name", Name);
    b("labels", Labels);
    b("status", Status);
    b("created_at", CreatedAt);
    b("timeouts", Timeouts);
  }
};

// Writes a project as the platform answered it into the model. With
// keepPlannedLabels set (create and update) known planned labels stay, so
// that the state matches the plan; otherwise (read) the platform's labels
// win. The id is left alone.
void fillProject(projectModel& m, const klclient::AccountProject& p, bool keepPlannedLabels,
                 framework::Diagnostics& diags);

// The ids of every project of the account.
base::Result<std::set<int64_t>> projectIDs(const base::Context& ctx, klclient::Client& client);

// The first project of a fresh listing that is not among `before` and whose
// name equals `name` after trimming white space; none when the listing fails.
std::optional<klclient::AccountProject> findNewProject(const base::Context& ctx, klclient::Client& client,
                                                       const std::string& name, const std::set<int64_t>& before);

// What keeps a project from closing, in words, from the refusal's counts.
std::string describeBlockers(const std::map<std::string, int64_t>& counts);

std::unique_ptr<framework::Resource> NewProjectResource();

}  // namespace provider
