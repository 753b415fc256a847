/*
 * Implements a bucket-limited service account resource on top of ResourceSkeleton, which calls the
 * create, read, update, remove and importID overrides. Name, bucket and access force replacement,
 * except that an access level missing from state is filled in place by update, which sends no
 * request. create takes the secret only from the create answer. On an outcome it cannot know,
 * create reads the account back and stores it without a secret, with an error. fillServiceAccount
 * copies a platform record into the model for both read and that recovery. The create and delete
 * calls run under lockObjectStorage.
 */
#include "internal/provider/object_storage_service_account_resource.h"

#include <string>
#include <vector>

#include "internal/provider/object_storage_common.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/patterns.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;
using fw::types::String;

namespace {

const char* const kServiceAccountDescription =
    "A service account of the object storage project of this provider configuration: an S3 key limited to one "
    "bucket, for an application that must not reach the other buckets. It cannot be changed: a change of name, "
    "bucket or access replaces it with a new key and secret. The secret is returned only once and lives in state - "
    "marked sensitive, but in the clear in the state file. After an import it is empty, and the only way to a secret "
    "is replacing the service account (terraform apply -replace).";

// Models with serviceAccountModel and adds import on top of the skeleton's lifecycle.
class serviceAccountResource final : public ResourceSkeleton<serviceAccountModel>, public fw::ResourceWithImportState {
 public:
  // On read, an error matching goneCodes drops the resource, and any other error gets readFailure
  // as its summary; remove also treats gone codes as success through isGone.
  serviceAccountResource()
      : ResourceSkeleton({.typeSuffix = "_object_storage_service_account",
                          .goneCodes = {"object_storage_service_account_not_found"},
                          .readFailure = "Could not read the service account"}) {}

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kServiceAccountDescription);
    auto& a = s.attributes;
    // Builds a fresh vector on each call so each computed attribute gets its own modifier list.
    // UseStateForUnknown keeps the stored value in plans instead of showing it as unknown.
    const auto keep = [] {
      return std::vector<fw::planmodifier::PlanModifierPtr>{fw::planmodifier::UseStateForUnknown()};
    };
    a["id"] = described(fw::StringAttribute().Computed(), "The service account name.").PlanModifiers(keep());
    a["name"] = described(fw::StringAttribute().Required(),
                          "Name of the service account, unique within the project: 1 to 32 lowercase letters, "
                          "digits, hyphen and underscore. Changing it replaces the service account.")
                    .Validators({matchesPattern(patterns().serviceAccountNamePattern,
                                                "must be 1 to 32 characters: lowercase letters, digits, hyphen and "
                                                "underscore")})
                    .PlanModifiers({fw::planmodifier::RequiresReplace()});
    a["bucket"] = described(fw::StringAttribute().Required(),
                            "The bucket of this project that the service account reaches. Reference "
                            "`kalvora_object_storage_bucket.<name>.name`, so that Terraform creates the bucket first "
                            "and deletes the service account before the bucket. Changing it replaces the service "
                            "account.")
                      .PlanModifiers({fw::planmodifier::RequiresReplace()});
    // Access is checked against the three levels. A change replaces the account unless the prior
    // state holds no level, in which case update fills it in.
    a["access"] =
        described(fw::StringAttribute().Required(),
                  "What the service account can do in the bucket: `read`, `write` or `readwrite`. Changing it "
                  "replaces the service account.")
            .Validators({fw::stringvalidator::OneOf({"read", "write", "readwrite"})})
            .PlanModifiers({fw::planmodifier::RequiresReplaceIf(
                // A prior state without an access level (an import from an
                // answer that named none) takes the configured one in place.
                [](const fw::PlanModifierRequest& req, fw::planmodifier::RequiresReplaceIfResponse& r) {
                  r.requires_replace = !req.state_value.IsNull();
                },
                "Changing the access level replaces the service account.",
                "Changing the access level replaces the service account.")});
    a["access_key_id"] =
        described(fw::StringAttribute().Computed(), "Access key ID of the service account.").PlanModifiers(keep());
    // Marked sensitive in output, but the value is still written to state as-is.
    a["secret_access_key"] = described(fw::StringAttribute().Computed().Sensitive(),
                                       "Secret access key. Set only when the service account is created by this "
                                       "resource; empty after an import.")
                                 .PlanModifiers(keep());
    a["created_at"] = described(fw::StringAttribute().Computed(), "When the service account was created, RFC 3339.")
                          .PlanModifiers(keep());
  }

  // The skeleton's importState does the shared work and calls importID for the ID check.
  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

 protected:
  // Accepts only IDs matching the service account name pattern; the noun and the expected-shape
  // text go into the error, and the ID is taken as "name".
  void importID(const Call&, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    importByShape(req.id, resp, patterns().serviceAccountNamePattern, "service account",
                  "a service account name: 1 to 32 characters, lowercase letters, digits, hyphen and underscore",
                  "name");
  }

  void create(const Call& call, serviceAccountModel& m, fw::CreateResponse& resp) override {
    const std::string name = m.Name.ValueString();
    const std::string bucket = m.Bucket.ValueString();

    // The lambda runs at once, so the lock is released when it returns, before error mapping and
    // any read-back.
    auto created = [&] {
      auto lock = lockObjectStorage();  // the create call alone
      return call.client.ObjectStorageServiceAccountCreate(call.ctx, name, bucket, m.Access.ValueString());
    }();
    // The only place where a secret enters state; every other path leaves it null.
    if (created.ok()) {
      m.ID = fw::types::StringValue(created->Name);
      m.AccessKeyID = fw::types::StringValue(created->AccessKeyId);
      m.SecretAccessKey = fw::types::StringValue(created->SecretKey);
      m.CreatedAt = timeOrNull(created->CreatedAt);
      resp.state.Set(m, resp.diagnostics);
      return;
    }
    const base::Error& err = created.error();
    // Known error codes with summaries and detail templates. The {bucket} and {name} placeholders
    // are filled from the map passed below, and each detail ends in a blank line before the
    // platform text.
    static const FailureText<"bucket", "name"> kTexts[] = {
        {"bucket_not_found", "The bucket of the service account is not in this project",
         "There is no bucket {bucket} in the project. Reference the bucket resource "
         "(kalvora_object_storage_bucket.<name>.name) so that it is created first.\n\n"},
        {"object_storage_service_account_exists", "A service account with this name already exists",
         "The project already has a service account named {name}. Choose another name, or take it under Terraform "
         "(its secret cannot be read back, so after import it stays empty):\nterraform import <resource address> "
         "{name}\n(tofu import in OpenTofu)\n\n"},
    };
    // Returns true once a code in kTexts has matched and its error has been added.
    if (failureByKnownCode(resp.diagnostics, err, kTexts, {{"bucket", bucket}, {"name", name}})) return;
    // An answer lost or failed in a way that leaves the create's outcome open triggers a read-back
    // by name. If that read fails, control falls through to the generic error carrying the
    // original create error.
    if (outcomeUnknown(err)) {
      auto found = call.client.ObjectStorageServiceAccountGet(call.ctx, name);
      if (found.ok()) {
        // Kept without a secret and reported as an error, so the framework
        // keeps it tainted and the next apply replaces it with one that has a
        // secret.
        fillServiceAccount(m, *found);
        // The planned secret is a computed value with no known result, so it is set to null before
        // storing. If the record names no access level, fillServiceAccount leaves the planned
        // level in place.
        m.SecretAccessKey = String::Null();
        resp.state.Set(m, resp.diagnostics);
        resp.diagnostics.AddError("The service account was created, but its secret was lost",
                                  "The answer to creating " + name +
                                      " was lost or was an error, yet the service account exists. It is kept in "
                                      "state as tainted: the next terraform apply replaces it and gets a secret.\n\n" +
                                      err.Message());
        return;
      }
    }
    // The generic summary for every other failure, including a failed read-back.
    resp.diagnostics.AddError("Could not create the service account", err.Message());
  }

  // Errors go back to the skeleton, which removes the state on a gone code and reports the rest. A
  // record with no access level keeps the level in state, with a warning.
  base::Error read(const Call& call, serviceAccountModel& state, fw::ReadResponse& resp) override {
    auto account = call.client.ObjectStorageServiceAccountGet(call.ctx, state.ID.ValueString());
    if (!account.ok()) return account.error();
    if (!fillServiceAccount(state, *account)) {
      resp.diagnostics.AddWarning("The platform did not name the access level of the service account",
                                  "The service account " + account->Name +
                                      " was read without its access level, so the value in state is kept and the "
                                      "service account is NOT replaced for it. If this repeats, write to support.");
    }
    return {};
  }

  // Reached only when nothing requires replacement, which in this schema means a null access level
  // in state. The update starts from prior so every computed value is kept, and it sends nothing
  // to the platform.
  void update(const Call&, serviceAccountModel& plan, const serviceAccountModel& prior,
              fw::UpdateResponse& resp) override {
    serviceAccountModel next = prior;
    if (next.Access.IsNull()) next.Access = plan.Access;
    resp.state.Set(next, resp.diagnostics);
  }

  // Deletion runs under the object storage lock, and an already-gone account counts as deleted.
  void remove(const Call& call, const serviceAccountModel& state, fw::DeleteResponse& resp) override {
    base::Error err;
    {
      auto lock = lockObjectStorage();
      err = call.client.ObjectStorageServiceAccountDelete(call.ctx, state.ID.ValueString());
    }
    if (err.ok() || isGone(err)) return;
    resp.diagnostics.AddError("Could not delete the service account", err.Message());
  }
};

}  // namespace

// Both ID and name come from the record's name, and the secret is never touched. An absent or
// empty access level returns false before Access is assigned.
bool fillServiceAccount(serviceAccountModel& m, const klapi::ObjectStorageServiceAccount& a) {
  m.ID = fw::types::StringValue(a.Name);
  m.Name = fw::types::StringValue(a.Name);
  m.Bucket = fw::types::StringValue(a.Bucket);
  m.AccessKeyID = fw::types::StringValue(a.AccessKeyId);
  m.CreatedAt = timeOrNull(a.CreatedAt);
  if (!a.Access || a.Access->str().empty()) return false;
  m.Access = fw::types::StringValue(a.Access->str());
  return true;
}

// Factory that registers the resource with the provider.
std::unique_ptr<fw::Resource> NewServiceAccountResource() { return std::make_unique<serviceAccountResource>(); }

}  // namespace provider
