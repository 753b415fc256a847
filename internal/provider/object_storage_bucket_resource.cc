/*
 * Implements the bucket resource on the ResourceSkeleton base, to which ModifyPlan and ImportState
 * hand over; the protected hooks supply the schema, plan checks, import, create, read, update and
 * delete. Names are checked twice: the schema pattern admits dotted names so that existing buckets
 * can be imported and read, while planCreate applies the stricter rule for new buckets. Create and
 * delete each hold the object storage lock around their single API call only. Failures become
 * diagnostics by known API code, and an uncertain create is settled by reading the bucket back by
 * name. fillBucket copies an API record into the model after create, read-back and read.
 */
#include "internal/provider/object_storage_bucket_resource.h"

#include <string>

#include "internal/provider/object_storage_common.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/patterns.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/planmodifiers.h"

namespace provider {

namespace fw = framework;

namespace {

// These are schema documentation texts. planCreate and planUpdate enforce the name and Object Lock
// rules they state, and remove reports the empty-bucket rule.
const char* const kBucketDescription =
    "A bucket of the object storage project of this provider configuration. The resource creates and deletes only "
    "the bucket itself: everything inside it (objects, versioning, policies, lifecycle rules) is managed over S3, for "
    "example with an S3 provider pointed at the `endpoint` of the `kalvora_object_storage` data source. Bucket names "
    "are unique across the whole storage, not only within the project, and a freed name may be taken by another "
    "client. Only an empty bucket is deleted: empty it over S3 first (old versions and delete markers included) and "
    "remove its service accounts, which Terraform does first when they reference the bucket. Deleting a bucket does "
    "not lower the bill: the project is billed for its reservation (`kalvora_object_storage_reservation`), not for "
    "its buckets.";

const char* const kNameDescription =
    "The bucket name. A new bucket takes 3 to 63 characters: lowercase letters, digits and hyphens, starting and "
    "ending with a letter or a digit (no dots); an existing bucket whose name has dots can still be imported. "
    "Changing the name replaces the bucket: a new one is created and the old one is deleted, which succeeds only if "
    "it is empty.";

const char* const kObjectLockDescription =
    "S3 Object Lock, chosen only when the bucket is created (default false). On an existing bucket it is switched on "
    "over S3 and can never be switched off; if you switched it on over S3, write `object_lock = true` here.";

const char* const kVersioningDescription =
    "S3 versioning as the platform reports it: `off`, `enabled` or `suspended`. Only read here; it is set over S3. "
    "A bucket with Object Lock is always versioned.";

// The two extra interfaces let the framework import this resource and modify its plans.
class bucketResource final : public ResourceSkeleton<bucketModel>,
                             public fw::ResourceWithImportState,
                             public fw::ResourceWithModifyPlan {
 public:
  // goneCodes lists the API codes meaning this bucket no longer exists: a read then drops it from
  // state, and a delete counts as done. A plain not_found reports the project as unavailable, and
  // other read errors get readFailure as their summary.
  bucketResource()
      : ResourceSkeleton({.typeSuffix = "_object_storage_bucket",
                          .goneCodes = {"bucket_not_found"},
                          .readFailure = "Could not read the bucket"}) {}

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kBucketDescription);
    auto& a = s.attributes;
    // id always equals the bucket name, since fillBucket writes both, so it can be carried over
    // from state when planning.
    a["id"] = described(fw::StringAttribute().Computed(), "The bucket name.")
                  .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    // This pattern admits dots so that existing dotted buckets validate and import; the rule for
    // new buckets is in planCreate. A changed name plans a replacement.
    a["name"] = described(fw::StringAttribute().Required(), kNameDescription)
                    .Validators({matchesPattern(patterns().bucketNamePattern,
                                                "must be 3 to 63 characters: lowercase letters, digits, dots and "
                                                "hyphens, starting and ending with a letter or a digit")})
                    .PlanModifiers({fw::planmodifier::RequiresReplace()});
    // Optional, computed and defaulting to false. A configuration that leaves it out plans false,
    // which planUpdate refuses for a bucket that has Object Lock.
    a["object_lock"] =
        described(fw::BoolAttribute().Optional().Computed(), kObjectLockDescription).Default(fw::Value::Bool(false));
    // Read-only, so plans keep it from state rather than showing it as unknown.
    a["versioning"] = described(fw::StringAttribute().Computed(), kVersioningDescription)
                          .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    a["created_at"] = described(fw::StringAttribute().Computed(), "When the bucket was created, RFC 3339.")
                          .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
  }

  void ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    modifyPlan(ctx, req, resp);
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

 protected:
  // The import id is checked against the schema pattern, not the create rule, so an existing
  // bucket with dots can be imported and then read by that name.
  void importID(const Call&, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    importByShape(req.id, resp, patterns().bucketNamePattern, "bucket",
                  "a bucket name: 3 to 63 characters, lowercase letters, digits, dots and hyphens", "name");
  }

  void planCreate(const PlanCall&, const bucketModel& plan, fw::ModifyPlanResponse& resp) override {
    // A name not known at plan time is left unchecked here.
    if (!plan.Name.IsKnown()) return;
    const std::string& name = plan.Name.ValueString();
    // Length is checked on its own because the create pattern does not bound it: 64 letters match
    // the pattern but are refused here, and "ab" is too short.
    const bool lengthOK = name.size() >= 3 && name.size() <= 63;
    // For example, logs.example passes the schema pattern but fails this one, because new names
    // may not contain dots.
    if (!lengthOK || !Matches(patterns().bucketCreateNamePattern, name)) {
      // destroyHint appends advice for when this error stops a destroy.
      resp.diagnostics.AddAttributeError(
          fw::Path::Root("name"), "A new bucket cannot have this name",
          "A new bucket name takes 3 to 63 characters: lowercase letters, digits and hyphens, starting and ending "
          "with a letter or a digit (no dots). Got " +
              name + "." + destroyHint("bucket"));
    }
  }

  void planUpdate(const PlanCall&, const bucketModel& plan, const bucketModel& prior,
                  fw::ModifyPlanResponse& resp) override {
    // A new name replaces the bucket, and the new one takes the planned
    // object_lock: nothing to refuse.
    if (!(plan.Name == prior.Name)) return;
    // An unknown plan value cannot be compared yet. A null prior is a bucket imported but not yet
    // read, whose real setting is unknown.
    if (plan.ObjectLock.IsUnknown() || prior.ObjectLock.IsNull()) return;
    if (plan.ObjectLock == prior.ObjectLock) return;
    // A true prior means the plan switches Object Lock off, which S3 cannot do. Otherwise the plan
    // switches it on, which is done over S3 rather than by replacing the bucket.
    if (prior.ObjectLock.ValueBool()) {
      resp.diagnostics.AddAttributeError(fw::Path::Root("object_lock"), "Object Lock cannot be switched off",
                                         "The bucket " + prior.Name.ValueString() +
                                             " has S3 Object Lock, and S3 cannot switch it off. Write "
                                             "object_lock = true in the configuration." +
                                             destroyHint("bucket"));
    } else {
      resp.diagnostics.AddAttributeError(
          fw::Path::Root("object_lock"), "Object Lock is not changed by Terraform",
          "Object Lock of an existing bucket is switched on over S3 (PutObjectLockConfiguration), not here: "
          "replacing the bucket for it would delete the bucket. Switch it on over S3, then write object_lock = "
          "true in the configuration." +
              destroyHint("bucket"));
    }
  }

  void create(const Call& call, bucketModel& plan, fw::CreateResponse& resp) override {
    const std::string name = plan.Name.ValueString();
    // An unknown value is sent as false.
    const bool objectLock = plan.ObjectLock.IsKnown() && plan.ObjectLock.ValueBool();

    // The lambda runs at once and the lock lives only inside it, so the lock is released before
    // the error handling and the read-back.
    auto created = [&] {
      auto lock = lockObjectStorage();  // the create call alone
      return call.client.ObjectStorageBucketCreate(call.ctx, name, objectLock);
    }();
    if (created.ok()) {
      fillBucket(plan, *created);
      resp.state.Set(plan, resp.diagnostics);
      return;
    }
    const base::Error& err = created.error();
    // {name} in each detail is replaced by the bucket name. Each text ends in a blank line so that
    // the API message follows it, as in "Choose another name.\n\nkalvora API: bucket_name_taken".
    static const FailureText<"name"> kTexts[] = {
        {"bucket_name_taken", "The bucket name is taken",
         "Bucket names are unique across the whole storage, and {name} belongs to another client. Choose another "
         "name.\n\n"},
        {"bucket_already_owned", "The bucket already exists in this project",
         "The project already has a bucket named {name}. Take it under Terraform instead of creating it:\nterraform "
         "import <resource address> {name}\n(tofu import in OpenTofu)\n\n"},
    };
    // A matched code ends here with its own text and no read-back.
    if (failureByKnownCode(resp.diagnostics, err, kTexts, {{"name", name}})) return;
    // Only an uncertain failure reads back: in the tests a 409 bucket_limit_reached gets no
    // read-back, while a 503 does.
    if (outcomeUnknown(err)) {
      // The name is the user's, so the bucket is looked for by it.
      auto found = call.client.ObjectStorageBucketGet(call.ctx, name);
      // The bucket found under this name goes into state with a warning, not an error, so the
      // apply succeeds.
      if (found.ok()) {
        resp.diagnostics.AddWarning("The bucket was created although the platform answered with an error",
                                    "The answer to creating " + name +
                                        " was lost or was an error, but the bucket exists in the project, so "
                                        "Terraform now manages it.\n\n" +
                                        err.Message());
        fillBucket(plan, *found);
        resp.state.Set(plan, resp.diagnostics);
        return;
      }
    }
    // The create error is reported, not the read-back's, so a not-found from the read-back never
    // shows.
    resp.diagnostics.AddError("Could not create the bucket", err.Message());
  }

  base::Error read(const Call& call, bucketModel& state, fw::ReadResponse&) override {
    // Reads by ID, which after an import holds the imported name. An error goes back to the
    // skeleton, which handles it by goneCodes and readFailure.
    auto bucket = call.client.ObjectStorageBucketGet(call.ctx, state.ID.ValueString());
    if (!bucket.ok()) return bucket.error();
    fillBucket(state, *bucket);
    return {};
  }

  // Every attribute but object_lock forces replacement or is kept from
  // state, and the plan refuses an object_lock change: nothing to send.
  void update(const Call&, bucketModel& plan, const bucketModel& prior, fw::UpdateResponse& resp) override {
    // planUpdate already refuses this change, so this branch only guards a plan that let it
    // through; no request is sent.
    if (!(plan.ObjectLock == prior.ObjectLock)) {
      resp.diagnostics.AddError("Object Lock is not changed by Terraform",
                                "Object Lock is switched on over S3. If you see this message after a plan that did "
                                "not refuse, this is a provider bug - please report it.");
      return;
    }
    // Writing prior keeps the values last read from the API.
    bucketModel next = prior;
    resp.state.Set(next, resp.diagnostics);
  }

  void remove(const Call& call, const bucketModel& state, fw::DeleteResponse& resp) override {
    const std::string name = state.ID.ValueString();
    base::Error err;
    {
      // As in create, the lock covers only the delete call.
      auto lock = lockObjectStorage();  // the delete call alone
      err = call.client.ObjectStorageBucketDelete(call.ctx, name);
    }
    // A bucket already gone counts as deleted, so a destroy succeeds even after the bucket was
    // removed elsewhere.
    if (err.ok() || isGone(err)) return;
    static const FailureText<"name"> kTexts[] = {
        {"bucket_not_empty", "The bucket is not empty",
         "The platform deletes only an empty bucket and does not delete objects for you. Empty {name} over S3 - "
         "objects, old versions and delete markers - and run the destroy again. Objects under Object Lock retention "
         "cannot be deleted before it ends.\n\n"},
        {"bucket_has_service_accounts", "The bucket still has service accounts",
         "Service accounts limited to {name} must be deleted first. A kalvora_object_storage_service_account that "
         "references this bucket is destroyed before it by Terraform; one made outside this configuration is deleted "
         "in the client area or over the API.\n\n"},
    };
    // Known codes get their texts. Any other error gets the generic summary with the API message,
    // and the bucket stays in state.
    failureByCode(resp.diagnostics, err, kTexts, "Could not delete the bucket", {{"name", name}});
  }
};

}  // namespace

// ID and Name both take the API name. The helpers turn an empty versioning text and a missing time
// into null values.
void fillBucket(bucketModel& m, const klapi::ObjectStorageBucket& b) {
  m.ID = fw::types::StringValue(b.Name);
  m.Name = fw::types::StringValue(b.Name);
  m.ObjectLock = fw::types::BoolValue(b.ObjectLock);
  m.Versioning = versioningOrNull(b.Versioning);
  m.CreatedAt = timeOrNull(b.CreatedAt);
}

// Each call returns a new resource instance.
std::unique_ptr<fw::Resource> NewBucketResource() { return std::make_unique<bucketResource>(); }

}  // namespace provider
