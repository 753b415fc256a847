/*
 * Implements the Terraform resource for an S3 access key of the object storage project, built on
 * ResourceSkeleton, whose overrides create, read, update, remove and importID receive a Call that
 * carries the client and context. Create holds the object storage lock and lists the keys before
 * creating one. If the create outcome is unknown, it lists again and reports any key that appeared
 * instead of writing a guess into state. Read refreshes only access_key_id and active, so the
 * secret comes only from the create answer. Delete also takes the lock and turns the last-key
 * error code into rotation guidance.
 */
#include "internal/provider/object_storage_access_key_resource.h"

#include <set>
#include <string>
#include <vector>

#include "internal/provider/object_storage_common.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/patterns.h"
#include "internal/provider/resource_skeleton.h"
#include "tfplugin/framework/planmodifiers.h"

namespace provider {

namespace fw = framework;

namespace {

const char* const kAccessKeyDescription =
    "An S3 access key of the object storage project of this provider configuration. The key reaches every bucket of "
    "the project; a key limited to one bucket is a `kalvora_object_storage_service_account`. The resource has no "
    "arguments: each instance is one new key. The secret lives in state - marked sensitive, but in the clear in the "
    "state file - so keep the state where secrets may be stored. After an import there is no secret: get it from the "
    "API action POST /v1/object-storage/access-keys/{access_key_id}/actions/reveal-secret (the provider has no "
    "actions) or replace the key. The last key of a project cannot be deleted (`object_storage_last_access_key`), so "
    "rotating a key with terraform apply -replace needs `lifecycle { create_before_destroy = true }`: the new key then "
    "exists before the old one is deleted.";

class accessKeyResource final : public ResourceSkeleton<accessKeyModel>, public fw::ResourceWithImportState {
 public:
  // The code object_storage_access_key_not_found is the only one listed in goneCodes, the set the
  // skeleton's isGone checks.
  accessKeyResource()
      : ResourceSkeleton({.typeSuffix = "_object_storage_access_key",
                          .goneCodes = {"object_storage_access_key_not_found"},
                          .readFailure = "Could not read the S3 access key"}) {}

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kAccessKeyDescription);
    auto& a = s.attributes;
    // A fresh vector is built for each attribute. With UseStateForUnknown on every attribute, and
    // all of them computed, a plan after create copies the values from state instead of showing
    // unknowns.
    const auto keep = [] {
      return std::vector<fw::planmodifier::PlanModifierPtr>{fw::planmodifier::UseStateForUnknown()};
    };
    a["id"] = described(fw::StringAttribute().Computed(), "The access key ID.").PlanModifiers(keep());
    a["access_key_id"] = described(fw::StringAttribute().Computed(),
                                   "Access key ID - give it to your S3 tools together with the secret.")
                             .PlanModifiers(keep());
    a["active"] = described(fw::BoolAttribute().Computed(), "Whether the key can sign requests.").PlanModifiers(keep());
    a["secret_access_key"] =
        described(fw::StringAttribute().Computed().Sensitive(),
                  "Secret access key. Set only when the key is created by this resource; empty after an import.")
            .PlanModifiers(keep());
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

 protected:
  void importID(const Call&, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    // The import ID must match accessKeyIDPattern. The hint text is what the user sees when it
    // does not match.
    importByShape(req.id, resp, patterns().accessKeyIDPattern, "S3 access key",
                  "an access key ID: 16 to 128 uppercase letters and digits", "access_key_id");
  }

  void create(const Call& call, accessKeyModel& m, fw::CreateResponse& resp) override {
    // Held to the end: no other write of this process runs between the two
    // listings, so a key that appears between them is not one of ours.
    auto lock = lockObjectStorage();
    // This snapshot exists only so an unknown outcome can be checked later. If the snapshot fails,
    // no create is attempted.
    auto before = call.client.ObjectStorageAccessKeyList(call.ctx);
    if (!before.ok()) {
      callFailedDiag(resp.diagnostics, before.error(), "Could not read the S3 access keys before creating one");
      return;
    }
    // On success, id and access_key_id both take the returned key ID. This answer is the only
    // source of the secret in state.
    auto key = call.client.ObjectStorageAccessKeyCreate(call.ctx);
    if (key.ok()) {
      m.ID = fw::types::StringValue(key->AccessKeyId);
      m.AccessKeyID = fw::types::StringValue(key->AccessKeyId);
      m.Active = fw::types::BoolValue(key->Active);
      m.SecretAccessKey = fw::types::StringValue(key->SecretKey);
      resp.state.Set(m, resp.diagnostics);
      return;
    }
    const base::Error& err = key.error();
    // An error whose outcome is known is reported as it is. Only an unknown outcome leads to the
    // second listing.
    if (!outcomeUnknown(err)) {
      resp.diagnostics.AddError("Could not create the S3 access key", err.Message());
      return;
    }
    auto after = call.client.ObjectStorageAccessKeyList(call.ctx);
    if (!after.ok()) {
      resp.diagnostics.AddError(
          "Could not create the S3 access key",
          "The outcome is unknown, and the keys could not be listed to check it. Compare the keys in the client area "
          "or GET /v1/object-storage/access-keys with the ones you know: a key this run created can be taken under "
          "Terraform with terraform import (tofu import in OpenTofu).\n\n" +
              err.Message());
      return;
    }
    // The new keys are the ones present after but not before. For example, before {A, B} and after
    // {A, C, D} gives fresh = {C, D}; B, deleted in the meantime, plays no part.
    std::set<std::string> known;
    for (const auto& k : *before) known.insert(k.AccessKeyId);
    std::vector<std::string> fresh;
    for (const auto& k : *after) {
      if (!known.count(k.AccessKeyId)) fresh.push_back(k.AccessKeyId);
    }
    // With no new key in the project, the create did not take effect, so applying again is the
    // advice.
    if (fresh.empty()) {
      resp.diagnostics.AddError("Could not create the S3 access key",
                                "No new key appeared, so nothing was created. Apply again.\n\n" + err.Message());
      return;
    }
    std::string ids;
    // The IDs are joined with commas, so {C, D} becomes "C, D". The import command names only the
    // first one.
    for (size_t i = 0; i < fresh.size(); i++) ids += (i ? ", " : "") + fresh[i];
    resp.diagnostics.AddError(
        "The outcome of creating the S3 access key is unknown",
        "The answer was lost or was an error, and meanwhile a new key appeared in the project: " + ids +
            ". It may be the key of this run - or one created at the same moment in the client area, by another run "
            "or by a script on the same token. Nothing was put into state, so Terraform will not delete it.\n\n"
            "If the key is yours, take it under Terraform (its secret is shown by the API action POST "
            "/v1/object-storage/access-keys/{access_key_id}/actions/reveal-secret):\nterraform import <resource "
            "address> " +
            fresh.front() +
            "\n(tofu import in OpenTofu)\nIf it is not yours, do nothing: the next apply creates a new key for this "
            "resource.\n\n" +
            err.Message());
  }

  // A failed get is returned to the skeleton, where isGone can treat
  // object_storage_access_key_not_found as a key that no longer exists.
  base::Error read(const Call& call, accessKeyModel& state, fw::ReadResponse&) override {
    auto key = call.client.ObjectStorageAccessKeyGet(call.ctx, state.ID.ValueString());
    if (!key.ok()) return key.error();
    // id and the secret stay as they are: reads never carry a secret.
    state.AccessKeyID = fw::types::StringValue(key->AccessKeyId);
    state.Active = fw::types::BoolValue(key->Active);
    return {};
  }

  // No attribute can be set by the user, so update calls no API and writes the prior state back
  // unchanged.
  void update(const Call&, accessKeyModel&, const accessKeyModel& prior, fw::UpdateResponse& resp) override {
    accessKeyModel next = prior;
    resp.state.Set(next, resp.diagnostics);
  }

  void remove(const Call& call, const accessKeyModel& state, fw::DeleteResponse& resp) override {
    base::Error err;
    {
      auto lock = lockObjectStorage();
      err = call.client.ObjectStorageAccessKeyDelete(call.ctx, state.ID.ValueString());
    }
    // A key that is already gone counts as deleted.
    if (err.ok() || isGone(err)) return;
    // Maps the last-key error code to its own summary and a detail that explains
    // create_before_destroy. Any other code falls back to the generic summary.
    static const FailureText<> kTexts[] = {
        {"object_storage_last_access_key", "The last S3 access key cannot be deleted",
         "A project keeps at least one active S3 access key. To rotate this key, create the new one first: lifecycle "
         "{ create_before_destroy = true } on this resource, or a second key resource applied before this one is "
         "removed. Nothing was deleted.\n\n"},
    };
    failureByCode(resp.diagnostics, err, kTexts, "Could not delete the S3 access key");
  }
};

}  // namespace

// Factory that hands the framework a new resource instance.
std::unique_ptr<fw::Resource> NewAccessKeyResource() { return std::make_unique<accessKeyResource>(); }

}  // namespace provider
