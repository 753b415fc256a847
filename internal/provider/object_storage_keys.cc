/*
 * Implements two resources that mint S3 keys: the project-wide access key and the one-bucket
 * service account. Both take the process-wide object storage lock around their writes and read
 * back by ID or name. A "not found" code for the object removes it from state, while a plain
 * not_found goes to serviceGoneDiag. A create that fails with an unknown outcome is checked
 * against the platform before it is reported, because the secret comes only in the create answer.
 * fillServiceAccount copies a service account read from the platform into the model and is shared
 * by Create and Read.
 */
#include "internal/provider/object_storage_keys.h"

#include <set>
#include <string>
#include <vector>

#include "internal/klclient/problem.h"
#include "internal/provider/client_base.h"
#include "internal/provider/object_storage_common.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/patterns.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;
using fw::types::String;

namespace {

// Sets the same text as the plain and the markdown description and returns the attribute, so calls
// can be chained.
template <class A>
A described(A a, const std::string& text) {
  return a.Description(text).MarkdownDescription(text);
}

// ---- access keys

const char* const kAccessKeyDescription =
    "An S3 access key of the object storage project of this provider configuration. The key reaches every bucket of "
    "the project; a key limited to one bucket is a `kalvora_object_storage_service_account`. The resource has no "
    "arguments: each instance is one new key. The secret lives in state - marked sensitive, but in the clear in the "
    "state file - so keep the state where secrets may be stored. After an import there is no secret: get it from the "
    "API action POST /v1/object-storage/access-keys/{access_key_id}/actions/reveal-secret (the provider has no "
    "actions) or replace the key. The last key of a project cannot be deleted (`object_storage_last_access_key`), so "
    "rotating a key with terraform apply -replace needs `lifecycle { create_before_destroy = true }`: the new key then "
    "exists before the old one is deleted.";

// An access key with no arguments: every attribute is computed and keeps its state value in plans,
// so a created key never changes in place.
class accessKeyResource final : public baseResource, public fw::ResourceWithImportState {
 public:
  void Metadata(const fw::ResourceMetadataRequest& req, fw::ResourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_object_storage_access_key";
  }

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = resp.schema.block;
    s.description = kAccessKeyDescription;
    s.markdown_description = kAccessKeyDescription;
    auto& a = s.attributes;
    // UseStateForUnknown makes plans show the stored value instead of unknown.
    const auto keep = [] { return std::vector<fw::planmodifier::PlanModifierPtr>{fw::planmodifier::UseStateForUnknown()}; };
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

  // The key ID is set as both id and access_key_id. No request is made, so active is filled by the
  // read that follows.
  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importByShape(ctx, req.id, resp, patterns().accessKeyIDPattern, "S3 access key",
                  "an access key ID: 16 to 128 uppercase letters and digits", "access_key_id");
  }

  void Create(const base::Context& ctx, const fw::CreateRequest& req, fw::CreateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    accessKeyModel m;
    req.plan.Get(m, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;

    // Held to the end: no other write of this process runs between the two
    // listings, so a key that appears between them is not one of ours.
    auto lock = lockObjectStorage();
    // A failed listing ends the create here, before any key has been created.
    auto [before, listErr] = client->ObjectStorageAccessKeyList(ctx);
    if (!listErr.ok()) {
      if (klclient::Gone(listErr, "not_found")) {
        serviceGoneDiag(resp.diagnostics, listErr);
      } else {
        resp.diagnostics.AddError("Could not read the S3 access keys before creating one", listErr.Message());
      }
      return;
    }
    auto [key, err] = client->ObjectStorageAccessKeyCreate(ctx);
    if (err.ok()) {
      m.ID = fw::types::StringValue(key.AccessKeyId);
      m.AccessKeyID = fw::types::StringValue(key.AccessKeyId);
      m.Active = fw::types::BoolValue(key.Active);
      // The secret exists only in this answer; Read never sets it.
      m.SecretAccessKey = fw::types::StringValue(key.SecretKey);
      resp.state.Set(m, resp.diagnostics);
      return;
    }
    // A 4xx answer shows that nothing was created, so no second listing is needed.
    if (!outcomeUnknown(err)) {
      resp.diagnostics.AddError("Could not create the S3 access key", err.Message());
      return;
    }
    // The second listing runs under the same lock, so only keys made outside this process can also
    // appear between the two listings.
    auto [after, afterErr] = client->ObjectStorageAccessKeyList(ctx);
    if (!afterErr.ok()) {
      // Without the second listing there is nothing to compare, so no state is written and the
      // detail tells the user how to check by hand.
      resp.diagnostics.AddError(
          "Could not create the S3 access key",
          "The outcome is unknown, and the keys could not be listed to check it. Compare the keys in the client area "
          "or GET /v1/object-storage/access-keys with the ones you know: a key this run created can be taken under "
          "Terraform with terraform import (tofu import in OpenTofu).\n\n" +
              err.Message());
      return;
    }
    // Example: before {A, B} and after {A, B, C} give fresh = [C]. A key deleted in between is
    // simply missing from after and is not counted.
    std::set<std::string> known;
    for (const auto& k : before) known.insert(k.AccessKeyId);
    std::vector<std::string> fresh;
    for (const auto& k : after) {
      if (!known.count(k.AccessKeyId)) fresh.push_back(k.AccessKeyId);
    }
    // No new key means the unknown outcome was in fact nothing created, so another apply is safe.
    if (fresh.empty()) {
      resp.diagnostics.AddError("Could not create the S3 access key",
                                "No new key appeared, so nothing was created. Apply again.\n\n" + err.Message());
      return;
    }
    // The IDs are joined with ", ", but the import command below names only the first, even when
    // several keys appeared.
    std::string ids;
    for (size_t i = 0; i < fresh.size(); i++) ids += (i ? ", " : "") + fresh[i];
    // Reported as an error with nothing put into state, because a fresh key may belong to someone
    // else; keeping it in state would let a later destroy delete it.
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

  void Read(const base::Context& ctx, const fw::ReadRequest& req, fw::ReadResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    accessKeyModel state;
    req.state.Get(state, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    auto [key, err] = client->ObjectStorageAccessKeyGet(ctx, state.ID.ValueString());
    if (!err.ok()) {
      // The key itself is gone, so removing it from state makes the next plan create a new one.
      if (klclient::Gone(err, "object_storage_access_key_not_found")) {
        resp.state.RemoveResource();
      } else if (klclient::Gone(err, "not_found")) {
        serviceGoneDiag(resp.diagnostics, err);
      } else {
        resp.diagnostics.AddError("Could not read the S3 access key", err.Message());
      }
      return;
    }
    // id and the secret stay as they are: reads never carry a secret.
    state.AccessKeyID = fw::types::StringValue(key.AccessKeyId);
    state.Active = fw::types::BoolValue(key.Active);
    resp.state.Set(state, resp.diagnostics);
  }

  // Nothing is configurable, so an update can only write the prior state back unchanged.
  void Update(const base::Context&, const fw::UpdateRequest& req, fw::UpdateResponse& resp) override {
    accessKeyModel prior;
    req.state.Get(prior, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    resp.state.Set(prior, resp.diagnostics);
  }

  void Delete(const base::Context& ctx, const fw::DeleteRequest& req, fw::DeleteResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    accessKeyModel state;
    req.state.Get(state, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    base::Error err;
    {
      // The lock is held only for the delete call, and the block releases it before any diagnostic
      // is built.
      auto lock = lockObjectStorage();
      err = client->ObjectStorageAccessKeyDelete(ctx, state.ID.ValueString());
    }
    // A key that is already deleted counts as success, so a repeated destroy does not fail.
    if (err.ok() || klclient::Gone(err, "object_storage_access_key_not_found")) return;
    // The platform refuses to delete a project's last key, and the detail explains the
    // create-first order.
    if (klclient::ErrorCode(err) == "object_storage_last_access_key") {
      resp.diagnostics.AddError(
          "The last S3 access key cannot be deleted",
          "A project keeps at least one active S3 access key. To rotate this key, create the new one first: lifecycle "
          "{ create_before_destroy = true } on this resource, or a second key resource applied before this one is "
          "removed. Nothing was deleted.\n\n" +
              err.Message());
      return;
    }
    resp.diagnostics.AddError("Could not delete the S3 access key", err.Message());
  }
};

// ---- service accounts

const char* const kServiceAccountDescription =
    "A service account of the object storage project of this provider configuration: an S3 key limited to one "
    "bucket, for an application that must not reach the other buckets. It cannot be changed: a change of name, "
    "bucket or access replaces it with a new key and secret. The secret is returned only once and lives in state - "
    "marked sensitive, but in the clear in the state file. After an import it is empty, and the only way to a secret "
    "is replacing the service account (terraform apply -replace).";

// A service account whose name, bucket and access are required, where changing any of them
// replaces it. The computed key, secret and time keep their state values in plans.
class serviceAccountResource final : public baseResource, public fw::ResourceWithImportState {
 public:
  void Metadata(const fw::ResourceMetadataRequest& req, fw::ResourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_object_storage_service_account";
  }

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = resp.schema.block;
    s.description = kServiceAccountDescription;
    s.markdown_description = kServiceAccountDescription;
    auto& a = s.attributes;
    const auto keep = [] { return std::vector<fw::planmodifier::PlanModifierPtr>{fw::planmodifier::UseStateForUnknown()}; };
    a["id"] = described(fw::StringAttribute().Computed(), "The service account name.").PlanModifiers(keep());
    // The same pattern is used for import, so configured names and imported IDs follow one rule.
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
    // A change of access replaces the account unless the prior state has no access level, which
    // can follow an import where the platform named none; in that case Update copies the planned
    // value into state.
    a["access"] =
        described(fw::StringAttribute().Required(),
                  "What the service account can do in the bucket: `read`, `write` or `readwrite`. Changing it "
                  "replaces the service account.")
            .Validators({fw::stringvalidator::OneOf({"read", "write", "readwrite"})})
            .PlanModifiers({fw::planmodifier::RequiresReplaceIf(
                // A prior state without an access level (an import from an
                // answer that named none) takes the configured one in place.
                [](const fw::PlanModifierRequest& req, fw::planmodifier::RequiresReplaceIfResponse& r) {
                  // A null prior value skips replacement; any other prior value asks for it.
                  r.requires_replace = !req.state_value.IsNull();
                },
                "Changing the access level replaces the service account.",
                "Changing the access level replaces the service account.")});
    a["access_key_id"] =
        described(fw::StringAttribute().Computed(), "Access key ID of the service account.").PlanModifiers(keep());
    a["secret_access_key"] = described(fw::StringAttribute().Computed().Sensitive(),
                                       "Secret access key. Set only when the service account is created by this "
                                       "resource; empty after an import.")
                                 .PlanModifiers(keep());
    a["created_at"] = described(fw::StringAttribute().Computed(), "When the service account was created, RFC 3339.")
                          .PlanModifiers(keep());
  }

  // The name is set as both id and name, and the import makes no request.
  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importByShape(ctx, req.id, resp, patterns().serviceAccountNamePattern, "service account",
                  "a service account name: 1 to 32 characters, lowercase letters, digits, hyphen and underscore",
                  "name");
  }

  void Create(const base::Context& ctx, const fw::CreateRequest& req, fw::CreateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    serviceAccountModel m;
    req.plan.Get(m, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const std::string name = m.Name.ValueString();
    const std::string bucket = m.Bucket.ValueString();

    klapi::ObjectStorageServiceAccountCreated created;
    base::Error err;
    {
      auto lock = lockObjectStorage();  // the create call alone
      // The create is not retried; an unknown outcome is resolved below by reading the account by
      // name.
      std::tie(created, err) = client->ObjectStorageServiceAccountCreate(ctx, name, bucket, m.Access.ValueString());
    }
    if (err.ok()) {
      m.ID = fw::types::StringValue(created.Name);
      m.AccessKeyID = fw::types::StringValue(created.AccessKeyId);
      m.SecretAccessKey = fw::types::StringValue(created.SecretKey);
      m.CreatedAt = timeOrNull(created.CreatedAt);
      resp.state.Set(m, resp.diagnostics);
      return;
    }
    // The two codes checked below get their own explanations; any other code falls through.
    const std::string code = klclient::ErrorCode(err);
    if (code == "bucket_not_found") {
      resp.diagnostics.AddError("The bucket of the service account is not in this project",
                                "There is no bucket " + bucket +
                                    " in the project. Reference the bucket resource "
                                    "(kalvora_object_storage_bucket.<name>.name) so that it is created first.\n\n" +
                                    err.Message());
      return;
    }
    // Checked before the unknown-outcome branch, so an account that already existed is not taken
    // into state as if this run had created it.
    if (code == "object_storage_service_account_exists") {
      resp.diagnostics.AddError("A service account with this name already exists",
                                "The project already has a service account named " + name +
                                    ". Choose another name, or take it under Terraform (its secret cannot be read "
                                    "back, so after import it stays empty):\nterraform import <resource address> " +
                                    name + "\n(tofu import in OpenTofu)\n\n" + err.Message());
      return;
    }
    // The account is looked up by the planned name; if it exists it is kept, even though its
    // secret is lost.
    if (outcomeUnknown(err)) {
      // If this read fails, control falls through to the generic create error, and nothing goes
      // into state.
      auto [found, readErr] = client->ObjectStorageServiceAccountGet(ctx, name);
      if (readErr.ok()) {
        // Kept without a secret and reported as an error, so the framework
        // keeps it tainted and the next apply replaces it with one that has a
        // secret.
        fillServiceAccount(m, found);
        // fillServiceAccount does not touch the secret, so the planned value is replaced by null
        // here.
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
    // Reached for other 4xx answers and for unknown outcomes where the account could not be read
    // back.
    resp.diagnostics.AddError("Could not create the service account", err.Message());
  }

  void Read(const base::Context& ctx, const fw::ReadRequest& req, fw::ReadResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    serviceAccountModel state;
    req.state.Get(state, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    auto [acct, err] = client->ObjectStorageServiceAccountGet(ctx, state.ID.ValueString());
    if (!err.ok()) {
      if (klclient::Gone(err, "object_storage_service_account_not_found")) {
        resp.state.RemoveResource();
      } else if (klclient::Gone(err, "not_found")) {
        serviceGoneDiag(resp.diagnostics, err);
      } else {
        resp.diagnostics.AddError("Could not read the service account", err.Message());
      }
      return;
    }
    // On false, the access level in state is left as it was, while the other fields have already
    // been refreshed.
    if (!fillServiceAccount(state, acct)) {
      resp.diagnostics.AddWarning("The platform did not name the access level of the service account",
                                  "The service account " + acct.Name +
                                      " was read without its access level, so the value in state is kept and the "
                                      "service account is NOT replaced for it. If this repeats, write to support.");
    }
    resp.state.Set(state, resp.diagnostics);
  }

  // A planned change to name, bucket or a non-null access replaces the resource, so the only value
  // Update copies from the plan is a configured access level over a null one; everything else is
  // written back from prior state.
  void Update(const base::Context&, const fw::UpdateRequest& req, fw::UpdateResponse& resp) override {
    serviceAccountModel plan, prior;
    req.plan.Get(plan, resp.diagnostics);
    req.state.Get(prior, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    if (prior.Access.IsNull()) prior.Access = plan.Access;
    resp.state.Set(prior, resp.diagnostics);
  }

  void Delete(const base::Context& ctx, const fw::DeleteRequest& req, fw::DeleteResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    serviceAccountModel state;
    req.state.Get(state, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    base::Error err;
    {
      // Same lock scoping as the access key delete: only the delete call is covered.
      auto lock = lockObjectStorage();
      err = client->ObjectStorageServiceAccountDelete(ctx, state.ID.ValueString());
    }
    // A service account that is already gone counts as deleted.
    if (err.ok() || klclient::Gone(err, "object_storage_service_account_not_found")) return;
    resp.diagnostics.AddError("Could not delete the service account", err.Message());
  }
};

}  // namespace

// Refreshes every field except the secret, which is left to the caller, and sets both ID and name
// to the account name. It returns false when the access level is absent or empty and then leaves
// m.Access untouched, so the caller can keep the state value.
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

std::unique_ptr<fw::Resource> NewAccessKeyResource() { return std::make_unique<accessKeyResource>(); }
std::unique_ptr<fw::Resource> NewServiceAccountResource() { return std::make_unique<serviceAccountResource>(); }

}  // namespace provider
