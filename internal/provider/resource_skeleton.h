// The skeleton every resource and data source stands on: the steps each
// operation shares are written here once, and a type supplies only its
// schema, its model, its platform calls and its texts through the hooks.
//
// Metadata: the provider's type name and the type's suffix ("_ssh_key").
// Create, Update and Delete, in this order:
//   1. require the client ("The provider is not configured");
//   2. read the model (Update: the plan, then the prior state);
//   3. bound the context by the `timeouts` block, when the model carries one;
//   4. take the type's lock (lockFor: the server's lock, say);
//   5. run the hook;
//   6. release the lock, end the bounded context;
//   7. explain an interrupt: after a stop request every error becomes
//      "Terraform was interrupted before the platform finished".
// An Update whose hook ran also clears the private mark `adopted` an import
// left, for the types whose basics say so (adoptedAfterUpdate).
// Read: require the client, read the state, run the hook; a hook error
// that says the object is gone removes it from state, the project's own
// not_found keeps it and reports the project unavailable, anything else
// becomes the type's read failure; a clean read is written to state.
// Create and Update hooks also see the configuration (Call::config).
// ModifyPlan (for types that declare it): read the prior state and the plan
// that exist and hand them to the hook for the case at hand.
// ImportState (for types that declare it): require the client, then run the
// hook, which reads the ID into the state.
// Data source Read: require the client, read the configuration, run the
// hook; a platform error the hook returns becomes the type's read failure
// (or, where the type says so, the project's own not_found reports the
// project unavailable); a clean read is written to state.
#pragma once

#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cleanup.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/klclient/client.h"
#include "internal/klclient/problem.h"
#include "internal/provider/adopted_mark.h"
#include "internal/provider/client_base.h"
#include "internal/provider/operation_diags.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/datasource.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/schema.h"
#include "tfplugin/framework/timeouts.h"

namespace provider {

// What a hook works with: the client, and the operation's context bounded by
// the `timeouts` block where the type has one.
struct Call {
  const base::Context& ctx;
  klclient::Client& client;
  // The configuration of a Create or an Update (null elsewhere), for a type
  // whose request tells what was written apart from what the plan filled in.
  const framework::Data* config = nullptr;
};

// What a plan hook works with: the plan's context, the client when the
// provider is configured already (null before that: a plan hook never
// requires it), and the configuration (null on a destroy).
struct PlanCall {
  const base::Context& ctx;
  klclient::Client* client;
  const framework::Data& config;
};

// A model that carries a `timeouts` block: its `Timeouts` member is a
// framework::timeouts::Field, whose type names the operations the block
// bounds and their defaults (create, update, delete: the skeleton bounds no
// Read). An operation without a default runs on the caller's context.
template <class Model>
concept CarriesTimeouts =
    framework::timeouts::kIsField<decltype(Model::Timeouts)> && !decltype(Model::Timeouts)::kDefaults.read.IsSet();

// The models the skeleton takes: one without a `Timeouts` member, or one
// whose member carries the block. A `Timeouts` of another type (a bare
// framework::Value) would leave every operation unbounded without a word.
template <class Model>
concept SkeletonModel = !requires { Model::Timeouts; } || CarriesTimeouts<Model>;

// The schema's `timeouts` block of a model that carries one, read from the
// member's type: it does not compile for a model that cannot carry it.
template <CarriesTimeouts Model>
framework::NestedBlock timeoutsBlock() {
  return decltype(Model::Timeouts)::Block();
}

// An attribute (or nested block) with `text` as its plain and its Markdown
// description: every schema here writes both alike.
template <class A>
A described(A a, const std::string& text) {
  return a.Description(text).MarkdownDescription(text);
}

// The schema's block with `text` as its plain and its Markdown description.
inline framework::Block& describedBlock(framework::Schema& schema, const std::string& text) {
  schema.block.description = text;
  schema.block.markdown_description = text;
  return schema.block;
}

// What an Update does to the private mark `adopted` an import leaves
// (adopted_mark.h).
enum class AdoptedAfterUpdate {
  // No Update clears it.
  kKept,
  // An Update that ends without an error clears it: from then on a value
  // that first appears forces a replacement like any other change.
  kClearedOnSuccess,
  // Every Update that reached its hook clears it, whatever the outcome.
  kClearedAlways,
};

// What every operation of one resource type shares.
struct ResourceBasics {
  // The type's name after the provider's: "_ssh_key" names kalvora_ssh_key.
  std::string typeSuffix = {};
  // The API codes of a 404 that mean the object itself is gone: Read then
  // removes it from state and Delete counts as done ("server_not_found"
  // belongs here for objects that live on a server).
  std::vector<std::string> goneCodes = {};
  // The summary of any other failed read: "Could not read the SSH key".
  std::string readFailure = {};
  AdoptedAfterUpdate adoptedAfterUpdate = AdoptedAfterUpdate::kKept;
};

template <SkeletonModel Model>
class ResourceSkeleton : public baseResource {
 public:
  explicit ResourceSkeleton(ResourceBasics basics) : basics_(std::move(basics)) {}

  void Metadata(const framework::ResourceMetadataRequest& req, framework::ResourceMetadataResponse& resp) final {
    resp.type_name = req.provider_type_name + basics_.typeSuffix;
  }

  void Create(const base::Context& ctx, const framework::CreateRequest& req, framework::CreateResponse& resp) final {
    auto& diags = resp.diagnostics;
    Model plan;
    if (requireClient(client, diags) && readModel(req.plan, plan, diags)) {
      bounded(ctx, plan, &req.config, framework::timeouts::Operation::kCreate, diags, [&](const Call& call) {
        const auto lock = lockFor(plan);
        create(call, plan, resp);
      });
    }
    explainInterrupt(ctx, diags);
  }

  void Read(const base::Context& ctx, const framework::ReadRequest& req, framework::ReadResponse& resp) final {
    auto& diags = resp.diagnostics;
    Model state;
    if (!requireClient(client, diags) || !readModel(req.state, state, diags)) return;
    const base::Error err = read(Call{ctx, *client}, state, resp);
    if (!err.ok()) {
      if (isGone(err)) {
        resp.state.RemoveResource();
      } else if (klclient::Gone(err, "not_found")) {
        projectGone(err, diags);
      } else {
        readFailed(err, diags);
      }
      return;
    }
    // A hook may find the object gone in a clean answer (missing from a
    // listing, say) and remove it itself; the removal stands.
    if (diags.HasError() || resp.state.IsNull()) return;
    resp.state.Set(state, diags);
  }

  void Update(const base::Context& ctx, const framework::UpdateRequest& req, framework::UpdateResponse& resp) final {
    auto& diags = resp.diagnostics;
    Model plan, prior;
    if (requireClient(client, diags) && readModel(req.plan, plan, diags) && readModel(req.state, prior, diags)) {
      bounded(ctx, plan, &req.config, framework::timeouts::Operation::kUpdate, diags, [&](const Call& call) {
        const auto lock = lockFor(prior);
        update(call, plan, prior, resp);
        afterUpdate(resp);
      });
    }
    explainInterrupt(ctx, diags);
  }

  void Delete(const base::Context& ctx, const framework::DeleteRequest& req, framework::DeleteResponse& resp) final {
    auto& diags = resp.diagnostics;
    Model state;
    if (requireClient(client, diags) && readModel(req.state, state, diags)) {
      bounded(ctx, state, nullptr, framework::timeouts::Operation::kDelete, diags, [&](const Call& call) {
        const auto lock = lockFor(state);
        remove(call, state, resp);
      });
    }
    explainInterrupt(ctx, diags);
  }

 protected:
  // ---- hooks

  // Creates the object and writes the state (resp.state.Set).
  virtual void create(const Call& call, Model& plan, framework::CreateResponse& resp) = 0;
  // Reads the object into `state` and returns the platform's error of that
  // read (the skeleton sorts it: gone, project gone, read failure). Errors
  // added to the diagnostics by the hook keep the state unwritten, and so
  // does a hook that removed the resource (resp.state.RemoveResource()).
  virtual base::Error read(const Call& call, Model& state, framework::ReadResponse& resp) = 0;
  // Changes the object in place and writes the state.
  virtual void update(const Call& call, Model& plan, const Model& prior, framework::UpdateResponse& resp) = 0;
  // Deletes the object; an error for which isGone holds counts as done.
  virtual void remove(const Call& call, const Model& state, framework::DeleteResponse& resp) = 0;

  // The lock a write holds from before its hook until after it (Update:
  // chosen by the prior state). No lock by default.
  virtual std::unique_lock<std::mutex> lockFor(const Model&) { return {}; }
  // Reports a read the platform answered with the project's own not_found:
  // the project is unavailable, the state stays. A type may say it in words
  // of its own.
  virtual void projectGone(const base::Error& err, framework::Diagnostics& diags) { serviceGoneDiag(diags, err); }
  // Reports a failed read that is not "gone": the type's readFailure with
  // the platform's text, unless the type knows better.
  virtual void readFailed(const base::Error& err, framework::Diagnostics& diags) {
    diags.AddError(basics_.readFailure, err.Message());
  }

  // Plan hooks, reached through modifyPlan by types that declare
  // framework::ResourceWithModifyPlan. A hook that changes the plan writes
  // it back into resp.plan itself.
  virtual void planCreate(const PlanCall&, const Model& /*plan*/, framework::ModifyPlanResponse&) {}
  virtual void planUpdate(const PlanCall&, const Model& /*plan*/, const Model& /*prior*/,
                          framework::ModifyPlanResponse&) {}
  virtual void planDestroy(const PlanCall&, const Model& /*prior*/, framework::ModifyPlanResponse&) {}
  // Whether planDestroy only takes notes, so that a destroy whose prior state
  // cannot be read goes ahead without a word. By default the read's error
  // stops the plan.
  virtual bool planDestroyOnlyTakesNotes() const { return false; }

  // The import hook, reached through importState by types that declare
  // framework::ResourceWithImportState: reads the ID into resp.state (or
  // says why it cannot). The host reads the object right after it.
  virtual void importID(const Call&, const framework::ImportStateRequest&, framework::ImportStateResponse&) {}

  // ---- steps for the type's own code

  // The ModifyPlan of a type that declares it: the models that exist, read
  // prior first, then the hook for a create, an update or a destroy.
  void modifyPlan(const base::Context& ctx, const framework::ModifyPlanRequest& req,
                  framework::ModifyPlanResponse& resp) {
    auto& diags = resp.diagnostics;
    const PlanCall call{ctx, client.get(), req.config};
    if (req.state.IsNull()) {
      if (req.plan.IsNull()) return;
      Model plan;
      if (readModel(req.plan, plan, diags)) planCreate(call, plan, resp);
      return;
    }
    Model prior;
    framework::Diagnostics unread;  // where a destroy that only takes notes drops a failed read
    if (!readModel(req.state, prior, req.plan.IsNull() && planDestroyOnlyTakesNotes() ? unread : diags)) return;
    if (req.plan.IsNull()) {
      planDestroy(call, prior, resp);
      return;
    }
    Model plan;
    if (readModel(req.plan, plan, diags)) planUpdate(call, plan, prior, resp);
  }

  // The ImportState of a type that declares it. The read that follows every
  // import needs the client anyway; requiring it first says so before the ID
  // is looked at.
  void importState(const base::Context& ctx, const framework::ImportStateRequest& req,
                   framework::ImportStateResponse& resp) {
    if (requireClient(client, resp.diagnostics)) importID(Call{ctx, *client}, req, resp);
  }

  // Reads a model (the plan, a state, or the configuration a write hook sees
  // in Call::config); false when that added an error.
  static bool readModel(const framework::Data& from, Model& into, framework::Diagnostics& diags) {
    from.Get(into, diags);
    return !diags.HasError();
  }

  // Whether a platform error says this object is gone.
  bool isGone(const base::Error& err) const {
    for (const auto& code : basics_.goneCodes) {
      if (klclient::Gone(err, code)) return true;
    }
    return false;
  }

 private:
  // Clears the mark `adopted` after an Update whose hook ran, as the basics
  // say.
  void afterUpdate(framework::UpdateResponse& resp) const {
    const AdoptedAfterUpdate rule = basics_.adoptedAfterUpdate;
    if (rule == AdoptedAfterUpdate::kClearedAlways ||
        (rule == AdoptedAfterUpdate::kClearedOnSuccess && !resp.diagnostics.HasError())) {
      clearAdopted(resp.private_state, resp.diagnostics);
    }
  }

  // Runs `step` on the context bounded by the model's time-out for this
  // operation, or on `ctx` for an operation the model does not bound; the
  // bounded context ends when the step returns. `config` is handed to the
  // step.
  template <class Step>
  void bounded(const base::Context& ctx, const Model& m, const framework::Data* config,
               framework::timeouts::Operation op, framework::Diagnostics& diags, Step step) {
    if constexpr (CarriesTimeouts<Model>) {
      if (const std::optional<base::Duration> limit = m.Timeouts.Limit(op, diags)) {
        if (diags.HasError()) return;
        auto [octx, cancel] = base::WithTimeout(ctx, *limit);
        base::Cleanup cancelLater(cancel);
        step(Call{octx, *client, config});
        return;
      }
    }
    step(Call{ctx, *client, config});
  }

  const ResourceBasics basics_;
};

// A resource whose object always exists on the platform and is only set
// (a backup policy, a firewall, a tunnel's switch, the storage reservation):
// Create and Update both write the plan through one hook, and Delete sends
// nothing, so the object stays as it is and only the state is forgotten.
template <SkeletonModel Model>
class SettingSkeleton : public ResourceSkeleton<Model> {
 public:
  using ResourceSkeleton<Model>::ResourceSkeleton;

 protected:
  // Writes the plan to the platform and the result into `state` (and the
  // private state, for a type that keeps something there).
  virtual void apply(const Call& call, Model& plan, framework::Data& state, framework::PrivateState& privateState,
                     framework::Diagnostics& diags) = 0;

  void create(const Call& call, Model& plan, framework::CreateResponse& resp) final {
    apply(call, plan, resp.state, resp.private_state, resp.diagnostics);
  }
  void update(const Call& call, Model& plan, const Model&, framework::UpdateResponse& resp) final {
    apply(call, plan, resp.state, resp.private_state, resp.diagnostics);
  }
  void remove(const Call&, const Model&, framework::DeleteResponse&) final {}
};

// What a data source's read shares.
struct DataSourceBasics {
  // The type's name after the provider's: "_image" names kalvora_image.
  std::string typeSuffix = {};
  // The summary of the failed read the hook returns: "Could not list the
  // server types".
  std::string readFailure = {};
  // Whether a plain not_found from that read is the project's own, and says
  // the project is unavailable (serviceGoneDiag) rather than that the read
  // failed: so for the object storage of the configured project, not for the
  // catalogue or the account's list of projects.
  bool projectNotFound = false;
};

template <class Model>
class DataSourceSkeleton : public baseDataSource {
 public:
  explicit DataSourceSkeleton(DataSourceBasics basics) : basics_(std::move(basics)) {}

  void Metadata(const framework::DataSourceMetadataRequest& req, framework::DataSourceMetadataResponse& resp) final {
    resp.type_name = req.provider_type_name + basics_.typeSuffix;
  }

  void Read(const base::Context& ctx, const framework::DataSourceReadRequest& req,
            framework::DataSourceReadResponse& resp) final {
    auto& diags = resp.diagnostics;
    if (!requireClient(client, diags)) return;
    Model m;
    req.config.Get(m, diags);
    if (diags.HasError()) return;
    const base::Error err = read(Call{ctx, *client}, m, diags);
    if (!err.ok()) {
      if (basics_.projectNotFound) {
        callFailedDiag(diags, err, basics_.readFailure);
      } else {
        diags.AddError(basics_.readFailure, err.Message());
      }
      return;
    }
    if (diags.HasError()) return;
    resp.state.Set(m, diags);
  }

 protected:
  // Fills the model from the platform; the configuration is in it on entry.
  // Returns the platform's error of a failed read for the skeleton to report;
  // a failure the type words itself it adds to the diagnostics and returns
  // no error, which keeps the state unwritten all the same.
  virtual base::Error read(const Call& call, Model& m, framework::Diagnostics& diags) = 0;

 private:
  const DataSourceBasics basics_;
};

}  // namespace provider
