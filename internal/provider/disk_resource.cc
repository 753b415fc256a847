/*
 * Manages a data disk of a server, filling in the hooks that ResourceSkeleton calls for plan,
 * create, read, update, delete and import. At plan time it warns about restarts, deletion and
 * replacement caused by a changed server_id, and treats a smaller size as an error when the size
 * recorded at the last apply is larger than the plan, otherwise as a warning about growth done
 * outside. Create lists the server's disk slots before adding one and takes as the new disk the
 * single slot that appears afterwards; update re-reads the disk, extends it only when the plan is
 * larger, and re-reads again. The size confirmed by apply or by two matching reads is kept in
 * private state under kAppliedSizeKey, which planUpdate reads to choose between the error and the
 * warning.
 */
#include "internal/provider/disk_resource.h"

#include <set>
#include <vector>

#include "internal/klclient/problem.h"
#include "internal/provider/import_ids.h"
#include "internal/provider/imports.h"
#include "internal/provider/planmod.h"
#include "internal/provider/platform_waits.h"
#include "internal/provider/process_locks.h"
#include "internal/provider/resource_skeleton.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

namespace {

const char* const kResourceDescription =
    "A DATA disk of a server.\n\n"
    "The system disk is not managed here: it is created and deleted together with the server, and its size lives "
    "in the server's `disk_gb`. One value cannot have two owners.\n\n"
    "**Any disk operation restarts the server, and deletion shuts it down unconditionally.** This is how the "
    "platform works, not a choice of the provider.\n\n"
    "**Disks only grow.** The platform cannot shrink a disk, so the provider refuses a smaller size at plan time "
    "instead of destroying the data silently.\n\n"
    "**Replacing the server replaces its data disks, and their data is lost.** Every disk that takes `server_id` "
    "from a recreated server is destroyed and created empty on the new server; the plan warns about each such "
    "disk. Replacing the disk itself (`-replace` or `taint` of the disk) gets no such warning: the plan the "
    "provider receives does not show it.\n\n"
    "On server types sold as ready-made plans (\"Brinta Server\") data disks cannot be added or grown, but an "
    "existing data disk can still be removed.";

const char* const kIDDescription =
    "Slot name (`scsi1`) - the same one shown in the client area. The slot is picked by the hypervisor, and it "
    "does not change for an existing disk.";
const char* const kServerIDDescription =
    "The server the disk belongs to. The platform cannot move a disk to another server, so changing this field "
    "recreates the resource - that is, it DESTROYS the disk together with its data and creates a new one. The "
    "same happens when the server itself is replaced: its new ID changes this field.";
const char* const kSizeDescription = "Disk size in gigabytes. It grows in place; the platform cannot shrink a disk.";
const char* const kIsSystemDescription =
    "True for the disk the operating system boots from. A disk created by this resource is never the system "
    "one; `true` here means the system disk was imported by mistake - the platform will refuse to grow or delete "
    "it through this resource, so remove it from state (`terraform state rm`) and size it with `disk_gb` of the "
    "server.";

// A null size counts as 0 in the plan's comparisons.
int64_t sizeOrZero(const fw::types::Int64& v) { return v.IsKnown() ? v.ValueInt64() : 0; }

// Whether a planned and a prior value are in different states (null,
// unknown, known).
bool differInKind(const fw::types::Int64& a, const fw::types::Int64& b) {
  // Compares only the kind of value: a null against a known value is true, while two known values
  // always give false here, leaving the value comparison to the caller.
  return a.IsNull() != b.IsNull() || a.IsUnknown() != b.IsUnknown();
}

// Turns a platform refusal into one error chosen by its code, with the
// caller's title for the codes it does not know.
void diagnoseServerSideFailure(const base::Error& err, const std::string& title, fw::Diagnostics& diags) {
  // Codes not in this table get the caller's title; each text ends in a blank line ahead of the
  // refusal it introduces.
  static const FailureText<> kTexts[] = {
      {"resources_managed_by_plan", "On this server type the disks are managed by the plan",
       "The server type is sold as ready-made plans (Brinta Server), and the plan sets the disk sizes "
       "there. Separate data disks are not added through the API - the same as in the client area, "
       "where the disks panel on such servers is read-only.\n\n"},
      {"disk_is_system", "This is the system disk",
       "The system disk is created together with the server and is not deleted separately: its size "
       "lives in the `disk_gb` field of the server itself.\n\n"},
      {"server_type_not_supported", "The platform does not manage disks of this server here",
       "The refusal below names the reason - for example, the disks of a router are managed by the "
       "platform itself.\n\n"},
      {"quota_exceeded", "The limit on the number of disks has been reached",
       "A cap on the number of data disks is enabled for the project. The refusal text names the cap "
       "and the current value.\n\n"},
  };
  failureByCode(diags, err, kTexts, title);
}

// An unknown or null size is stored as an empty string, which appliedSize reads back as no
// recorded size.
void setAppliedSize(fw::PrivateState& priv, const diskModel& m, fw::Diagnostics& diags) {
  priv.SetKey(kAppliedSizeKey, appliedSizeValue(m), diags);
}

class diskResource final : public ResourceSkeleton<diskModel>,
                           public fw::ResourceWithImportState,
                           public fw::ResourceWithModifyPlan {
 public:
  // The disk is addressed through its server, so a missing server is listed as a gone code next to
  // a missing disk.
  diskResource()
      : ResourceSkeleton({.typeSuffix = "_disk",
                          .goneCodes = {"disk_not_found", "server_not_found"},
                          .readFailure = "Could not read the disk",
                          .adoptedAfterUpdate = AdoptedAfterUpdate::kClearedOnSuccess}) {}

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kResourceDescription);
    // The slot never changes for an existing disk, so the id is carried over from state instead of
    // becoming unknown in every plan.
    s.attributes["id"] = described(fw::StringAttribute().Computed(), kIDDescription)
                             .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    // A changed server_id replaces the disk through the adoption-aware modifier; diskReplaced
    // applies the same adoption test before it warns.
    s.attributes["server_id"] = described(fw::Int64Attribute().Required(), kServerIDDescription)
                                    .Validators({fw::int64validator::AtLeast(1)})
                                    .PlanModifiers({replaceUnlessAdoptedInt64()});
    // Sizes run from 1 to 65536 GB; any other value is refused at validation.
    s.attributes["size_gb"] = described(fw::Int64Attribute().Required(), kSizeDescription)
                                  .Validators({fw::int64validator::Between(1, 65536)});
    s.attributes["is_system"] = described(fw::BoolAttribute().Computed(), kIsSystemDescription);
    s.blocks["timeouts"] = timeoutsBlock<diskModel>();
  }

  void ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    modifyPlan(ctx, req, resp);
  }
  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

 protected:
  void importID(const Call&, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    // Import IDs take the form "server,slot", as in the example passed here.
    importServerScopedID(req, resp, "data disk", "10867,scsi1");
  }

  void planCreate(const PlanCall& call, const diskModel& plan, fw::ModifyPlanResponse& resp) override;
  void planUpdate(const PlanCall& call, const diskModel& plan, const diskModel& prior,
                  fw::ModifyPlanResponse& resp) override;
  void planDestroy(const PlanCall& call, const diskModel& prior, fw::ModifyPlanResponse& resp) override;
  // Every disk of one server maps to that server's process-wide lock, so the disk's writes queue
  // with those of anything else holding that server's lock in this process.
  std::unique_lock<std::mutex> lockFor(const diskModel& m) override { return lockServer(m.ServerID.ValueInt64()); }
  void create(const Call& call, diskModel& plan, fw::CreateResponse& resp) override;
  base::Error read(const Call& call, diskModel& state, fw::ReadResponse& resp) override;
  void update(const Call& call, diskModel& plan, const diskModel& prior, fw::UpdateResponse& resp) override;
  void remove(const Call& call, const diskModel& state, fw::DeleteResponse& resp) override;
};

void diskResource::planCreate(const PlanCall&, const diskModel& plan, fw::ModifyPlanResponse& resp) {
  // A server_id that becomes known only during apply (a server created in the same run) gets no
  // restart warning here.
  if (plan.ServerID.IsKnown()) {
    resp.diagnostics.AddWarning("Adding the disk will restart the server",
                                "A running server is restarted once to add a disk: server " +
                                    std::to_string(plan.ServerID.ValueInt64()) +
                                    " will be stopped and started back up.");
  }
}

// Every destroy warns, whatever the size or server, because deletion always shuts the server down.
void diskResource::planDestroy(const PlanCall&, const diskModel& prior, fw::ModifyPlanResponse& resp) {
  auto& diags = resp.diagnostics;
  diags.AddWarning("The disk will be destroyed together with its data, and the server shut down",
                   "Deleting disk " + prior.ID.ValueString() + " on server " +
                       std::to_string(prior.ServerID.ValueInt64()) +
                       " erases its contents irreversibly and UNCONDITIONALLY shuts the server down - that is "
                       "done by the platform, not by the provider.");
}

void diskResource::planUpdate(const PlanCall&, const diskModel& plan, const diskModel& prior,
                              fw::ModifyPlanResponse& resp) {
  auto& diags = resp.diagnostics;
  // Replacement is checked first and ends the checks: the size of a disk that is about to be
  // recreated empty is not compared with the old one.
  if (diskReplaced(resp.private_state, plan, prior)) {
    diags.AddWarning("The disk will be destroyed together with its data, and an empty one created",
                     diskReplacedDetail(plan, prior));
    return;
  }
  // An unknown size cannot be compared yet; an equal size means no change and no warning.
  if (plan.SizeGB.IsUnknown()) return;
  if (plan.SizeGB == prior.SizeGB) return;
  // Example: state says 50 GB and the plan asks 40; with 50 recorded at the last apply, 40 < 50
  // gives the error; with 40 recorded (the disk grew to 50 outside) or nothing recorded, only the
  // warning is given.
  const int64_t planned = sizeOrZero(plan.SizeGB);
  const int64_t current = sizeOrZero(prior.SizeGB);
  if (planned < current) {
    const std::optional<int64_t> applied =
        resp.private_state != nullptr ? appliedSize(*resp.private_state) : std::nullopt;
    // Only a recorded size above the planned one proves that the configuration itself asks for a
    // shrink; without a record the difference may come from outside growth.
    if (applied && planned < *applied) {
      diags.AddError("A disk can only grow",
                     "Currently " + std::to_string(current) + " GB, the configuration asks for " +
                         std::to_string(planned) +
                         " GB. The platform cannot shrink a disk.\n\nWrite size_gb = " + std::to_string(current) +
                         " back, or destroy the disk explicitly, knowing that the data will be lost: terraform "
                         "apply -replace=<resource address>. To destroy everything without fixing the "
                         "configuration: terraform destroy -refresh=false.");
    } else {
      diags.AddWarning("The disk is larger than the configuration asks",
                       "Disk " + prior.ID.ValueString() + " on server " + std::to_string(prior.ServerID.ValueInt64()) +
                           " is " + std::to_string(current) + " GB on the platform, the configuration asks for " +
                           std::to_string(planned) +
                           " GB: the disk was grown outside Terraform (the client area, the API, another tool). The "
                           "platform cannot shrink a disk, so applying this change fails on this disk and touches "
                           "nothing on it.\n\nWrite size_gb = " +
                           std::to_string(current) + " in the configuration. Destroying the disk is not affected.");
    }
    return;
  }
  // Reached only for a larger size, since equal and smaller sizes returned above.
  diags.AddWarning("The server will be restarted to grow the disk",
                   "The platform applies the size change by restarting the server.");
}

void diskResource::create(const Call& call, diskModel& plan, fw::CreateResponse& resp) {
  auto& diags = resp.diagnostics;
  const int64_t serverID = plan.ServerID.ValueInt64();

  // The slot list before the add is needed because the add response names no slot: the new disk is
  // found later as the slot that was not there before.
  auto before = call.client.DiskSlots(call.ctx, serverID);
  if (!before.ok()) {
    diagnoseServerSideFailure(before.error(), "Could not read the server's disks before adding one", diags);
    return;
  }
  auto env = call.client.DiskCreate(call.ctx, serverID, plan.SizeGB.ValueInt64());
  if (!env.ok()) {
    diagnoseServerSideFailure(env.error(), "Could not add the disk", diags);
    return;
  }

  // Fills the plan from the platform's disk, writes it to state and records the size as applied,
  // the same steps for the normal path and for a task that failed although the disk landed.
  auto record = [&](const klapi::Disk& disk) {
    applyDisk(plan, disk, serverID);
    resp.state.Set(plan, diags);
    setAppliedSize(resp.private_state, plan, diags);
  };

  // Any wait failure that is not the task's own failure report skips the slot check and ends in
  // the error below.
  base::Error werr = waitTaskDone(call.ctx, call.client, env->Task);
  if (!werr.ok()) {
    if (werr.As<klclient::wait::FailedError>() != nullptr) {
      // The task may report a failure although the disk landed: a disk left
      // out of state would be added a second time by the next apply.
      auto fresh = call.client.NewDiskSlots(call.ctx, serverID, &*before);
      // Only exactly one new slot is taken as ours; none or several fall through to the error,
      // since nothing else tells which disk this run added.
      if (fresh.ok() && fresh->size() == 1) {
        const klapi::Disk& disk = fresh->front();
        // A missing or non-positive size is shown as unknown rather than as 0 GB.
        const std::string size =
            disk.SizeGb && *disk.SizeGb > 0 ? std::to_string(*disk.SizeGb) + " GB" : std::string("unknown size");
        diags.AddWarning("The task reported a failure, but the disk is in place",
                         werr.Message() + "\n\nA new disk " + disk.Id + " of " + size + " appeared on server " +
                             std::to_string(serverID) +
                             " anyway, and it is recorded in state so that the next apply does not add a second "
                             "one. Check the disk and the server.");
        record(disk);
        return;
      }
    }
    diags.AddError("The platform did not finish adding the disk",
                   werr.Message() + "\n\nThe disk may still have been created: check the server's disk list.");
    return;
  }

  // Success of the task alone is not trusted: the slot list is compared again with the list taken
  // before the add.
  auto fresh = call.client.NewDiskSlots(call.ctx, serverID, &*before);
  if (!fresh.ok()) {
    diags.AddError("Could not find the disk that was added", fresh.error().Message());
    return;
  }
  // No new slot after a successful task is reported as an error and nothing is written to state.
  if (fresh->empty()) {
    diags.AddError("The added disk was not found",
                   "The task finished, but no new disk appeared on the server.\n\nThis happens when the background "
                   "work failed after it had already reported success. Check the server's disks in the client area "
                   "and run terraform apply again.");
    return;
  }
  if (fresh->size() > 1) {
    std::string slots;
    // Joins the new slot names with ", ", for example "scsi1, scsi2", for the import hint below.
    for (const auto& disk : *fresh) slots += (slots.empty() ? "" : ", ") + disk.Id;
    diags.AddError("More than one new disk appeared on the server",
                   "New slots: " + slots +
                       ". The platform does not say which one is ours: the response to the add request carries no "
                       "slot name at all.\n\nThis happens when a disk was also added from outside (the client area, "
                       "another run) while our task was running. Import the disk you need explicitly:\n  terraform "
                       "import <resource address> " +
                       std::to_string(serverID) + ",<slot name>\n(tofu import in OpenTofu)");
    return;
  }
  // The single new slot becomes the resource's id.
  record(fresh->front());
}

base::Error diskResource::read(const Call& call, diskModel& state, fw::ReadResponse& resp) {
  // An error is handed back to the skeleton unchanged; the gone codes set in the constructor are
  // listed there.
  auto disk = call.client.DiskGet(call.ctx, state.ServerID.ValueInt64(), state.ID.ValueString());
  if (!disk.ok()) return disk.error();
  // The size from state is kept before applyDisk overwrites it, so the two reads can be compared.
  const fw::types::Int64 priorSize = state.SizeGB;
  applyDisk(state, *disk, state.ServerID.ValueInt64());
  // A size read twice in a row (the state's and this one) is as good as one
  // applied here: it lets the plan tell a shrink from an outside growth.
  if (!appliedSize(resp.private_state) && priorSize.IsKnown() && state.SizeGB == priorSize) {
    setAppliedSize(resp.private_state, state, resp.diagnostics);
  }
  return {};
}

void diskResource::update(const Call& call, diskModel& plan, const diskModel& prior, fw::UpdateResponse& resp) {
  auto& diags = resp.diagnostics;
  // The slot and server are taken from the prior state, so the calls below address the disk as
  // stored; a changed server_id never reaches update because it replaces the disk.
  plan.ID = prior.ID;
  plan.ServerID = prior.ServerID;
  const int64_t serverID = plan.ServerID.ValueInt64();
  const std::string slot = plan.ID.ValueString();

  auto disk = call.client.DiskGet(call.ctx, serverID, slot);
  if (!disk.ok()) {
    diagnoseServerSideFailure(disk.error(), "Could not read the disk before growing it", diags);
    return;
  }
  // A missing size counts as 0, so any planned size greater than 0 leads to an extend.
  const int64_t current = disk->SizeGb.value_or(0);
  const int64_t planned = plan.SizeGB.ValueInt64();
  // The live size is checked again because the plan may have passed a smaller size with only a
  // warning; nothing is sent to the platform in that case.
  if (planned < current) {
    diags.AddError("A disk can only grow",
                   "Disk " + slot + " on server " + std::to_string(serverID) + " is " + std::to_string(current) +
                       " GB, the configuration asks for " + std::to_string(planned) +
                       " GB. The platform cannot shrink a disk, and nothing was changed.\n\nWrite size_gb = " +
                       std::to_string(current) + " in the configuration.");
    return;
  }
  // An equal size skips the extend but still re-reads, so state and the recorded applied size are
  // refreshed.
  if (planned > current) {
    auto env = call.client.DiskExtend(call.ctx, serverID, slot, planned);
    if (!env.ok()) {
      diagnoseServerSideFailure(env.error(), "Could not grow the disk", diags);
      return;
    }
    if (auto werr = waitTaskDone(call.ctx, call.client, env->Task); !werr.ok()) {
      diags.AddError("The platform did not finish growing the disk", werr.Message());
      return;
    }
  }
  // The size written to state is the one the platform reports after the change, not the planned
  // one.
  auto after = call.client.DiskGet(call.ctx, serverID, slot);
  if (!after.ok()) {
    diags.AddError("Could not re-read the disk after growing it", after.error().Message());
    return;
  }
  applyDisk(plan, *after, serverID);
  resp.state.Set(plan, diags);
  setAppliedSize(resp.private_state, plan, diags);
}

void diskResource::remove(const Call& call, const diskModel& state, fw::DeleteResponse& resp) {
  auto& diags = resp.diagnostics;
  const int64_t serverID = state.ServerID.ValueInt64();
  const std::string slot = state.ID.ValueString();

  auto env = call.client.DiskDelete(call.ctx, serverID, slot);
  if (!env.ok()) {
    const base::Error& err = env.error();
    // A disk or server that is already gone counts as deleted: no diagnostic is added and the
    // delete succeeds.
    if (isGone(err)) return;
    // What holds a disk back from deletion; other refusals are the server's.
    static const FailureText<> kDeleteTexts[] = {
        {"disk_locked", "A snapshot holds the disk",
         "While a snapshot holds the disk, the platform does not delete it. Remove the snapshot and run terraform "
         "apply again.\n\n"},
        {"iso_mounted", "An image is inserted in the server's drive",
         "Eject the image and run terraform apply again: with an image inserted the platform does not delete a "
         "disk.\n\n"},
    };
    // The codes specific to deletion are tried first; any other refusal goes through the general
    // table with this title.
    if (!failureByKnownCode(diags, err, kDeleteTexts)) {
      diagnoseServerSideFailure(err, "Could not delete the disk", diags);
    }
    return;
  }
  // A failed wait leaves the disk possibly in place, so it is reported as an error rather than
  // treated as gone.
  if (auto werr = waitTaskDone(call.ctx, call.client, env->Task); !werr.ok()) {
    diags.AddError(
        "Deleting the disk did not finish",
        werr.Message() + "\n\nThe disk may still be in place together with its data - check it in the client area.");
    return;
  }
  // Any failure of this confirmation read counts as gone: the task said so.
  if (call.client.DiskGet(call.ctx, serverID, slot).ok()) {
    diags.AddError("The disk did not disappear after deletion",
                   "Slot " + slot + " on server " + std::to_string(serverID) +
                       " is still in place. The deletion may have failed - check the server's status in the client "
                       "area.");
  }
}

}  // namespace

// A null planned server_id gives no replacement warning, and neither does an adopted resource;
// otherwise a change in kind (for example a known 10867 becoming unknown when the server is
// recreated) or in value means the disk is recreated.
bool diskReplaced(const fw::PrivateState* priv, const diskModel& plan, const diskModel& prior) {
  if (plan.ServerID.IsNull()) return false;
  if (adopted(false, false, prior.ServerID.IsNull(), priv)) return false;
  if (differInKind(plan.ServerID, prior.ServerID)) return true;
  return plan.ServerID.IsKnown() && plan.ServerID.ValueInt64() != prior.ServerID.ValueInt64();
}

// The text depends on whether the new server is known: an unknown server_id explains a replaced
// server, a known one names both servers of the move.
std::string diskReplacedDetail(const diskModel& plan, const diskModel& prior) {
  const std::string fresh = plan.SizeGB.IsKnown() ? "an empty " + std::to_string(plan.SizeGB.ValueInt64()) + " GB disk"
                                                  : std::string("an empty disk");
  const std::string slot = prior.ID.ValueString();
  const std::string from = std::to_string(prior.ServerID.ValueInt64());
  std::string out;
  // An unknown server_id cannot name a target server, so this branch speaks of the server being
  // replaced instead.
  if (plan.ServerID.IsUnknown()) {
    out = "Disk " + slot + " on server " + from +
          " is replaced because the server is replaced (a changed field that recreates it, -replace or taint) or "
          "its server_id becomes known only during apply. The platform cannot move a disk between servers: the "
          "contents of disk " +
          slot + " are erased irreversibly, and the new server gets " + fresh + ".";
  } else {
    const std::string to = std::to_string(plan.ServerID.ValueInt64());
    out = "The configuration moves disk " + slot + " from server " + from + " to server " + to +
          ". The platform cannot move a disk between servers: the contents of disk " + slot +
          " are erased irreversibly, server " + from + " is shut down when its disk is deleted, and server " + to +
          " gets " + fresh + ".";
  }
  return out +
         "\n\nTo keep the data, copy it off the disk before applying: create_before_destroy does not keep it either "
         "- the old disk is still deleted, only later.";
}

std::optional<int64_t> appliedSize(const fw::PrivateState& priv) {
  // Diagnostics from reading the key are dropped, and an empty value also counts as no recorded
  // size.
  fw::Diagnostics ignored;  // an unreadable key counts as absent
  const auto v = priv.GetKey(kAppliedSizeKey, ignored);
  if (!v || v->empty()) return std::nullopt;
  return ParseInt64Strict(*v);
}

std::string appliedSizeValue(const diskModel& m) {
  // An unknown or null size is stored as an empty string, the form appliedSize treats as absent.
  return m.SizeGB.IsKnown() ? std::to_string(m.SizeGB.ValueInt64()) : "";
}

// The id, server and system flag are always taken over; the size only when the platform reports
// one above 0.
void applyDisk(diskModel& m, const klapi::Disk& disk, int64_t serverID) {
  m.ID = fw::types::StringValue(disk.Id);
  m.ServerID = fw::types::Int64Value(serverID);
  m.IsSystem = fw::types::BoolValue(disk.IsSystem);
  if (disk.SizeGb && *disk.SizeGb > 0) {
    m.SizeGB = fw::types::Int64Value(*disk.SizeGb);
  } else if (m.SizeGB.IsUnknown()) {
    m.SizeGB = fw::types::Int64::Null();
  }
}

// Each call builds a new resource with no client; the client arrives later through Configure.
std::unique_ptr<fw::Resource> NewDiskResource() { return std::make_unique<diskResource>(); }

}  // namespace provider
