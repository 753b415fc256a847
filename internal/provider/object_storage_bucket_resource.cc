#include "internal/provider/object_storage_bucket_resource.h"

#include <map>
#include <string>
#include <vector>

#include "internal/klclient/problem.h"
#include "internal/provider/client_base.h"
#include "internal/provider/object_storage_common.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/patterns.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/planmodifiers.h"

namespace provider {

namespace fw = framework;
using fw::types::Bool;
using fw::types::Int64;
using fw::types::String;

namespace {

template <class A>
A described(A a, const std::string& text) {
  return a.Description(text).MarkdownDescription(text);
}

String versioningOrNull(const klapi::ObjectStorageBucketVersioning& v) {
  return v.str().empty() ? String::Null() : fw::types::StringValue(v.str());
}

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

class bucketResource final : public baseResource,
                             public fw::ResourceWithImportState,
                             public fw::ResourceWithModifyPlan {
 public:
  void Metadata(const fw::ResourceMetadataRequest& req, fw::ResourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_object_storage_bucket";
  }

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = resp.schema.block;
    s.description = kBucketDescription;
    s.markdown_description = kBucketDescription;
    auto& a = s.attributes;
    a["id"] = described(fw::StringAttribute().Computed(), "The bucket name.")
                  .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    a["name"] = described(fw::StringAttribute().Required(), kNameDescription)
                    .Validators({matchesPattern(patterns().bucketNamePattern,
                                                "must be 3 to 63 characters: lowercase letters, digits, dots and "
                                                "hyphens, starting and ending with a letter or a digit")})
                    .PlanModifiers({fw::planmodifier::RequiresReplace()});
    a["object_lock"] =
        described(fw::BoolAttribute().Optional().Computed(), kObjectLockDescription).Default(fw::Value::Bool(false));
    a["versioning"] = described(fw::StringAttribute().Computed(), kVersioningDescription)
                          .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    a["created_at"] = described(fw::StringAttribute().Computed(), "When the bucket was created, RFC 3339.")
                          .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
  }

  void ModifyPlan(const base::Context&, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    if (req.plan.IsNull()) return;
    bucketModel plan;
    req.plan.Get(plan, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;

    if (!req.state.IsNull()) {
      bucketModel prior;
      req.state.Get(prior, resp.diagnostics);
      if (resp.diagnostics.HasError()) return;
      // A new name replaces the bucket, and the new one takes the planned
      // object_lock: nothing to refuse.
      if (!(plan.Name == prior.Name)) return;
      if (plan.ObjectLock.IsUnknown() || prior.ObjectLock.IsNull()) return;
      if (plan.ObjectLock == prior.ObjectLock) return;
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
      return;
    }

    if (!plan.Name.IsKnown()) return;
    const std::string& name = plan.Name.ValueString();
    const bool lengthOK = name.size() >= 3 && name.size() <= 63;
    if (!lengthOK || !Matches(patterns().bucketCreateNamePattern, name)) {
      resp.diagnostics.AddAttributeError(
          fw::Path::Root("name"), "A new bucket cannot have this name",
          "A new bucket name takes 3 to 63 characters: lowercase letters, digits and hyphens, starting and ending "
          "with a letter or a digit (no dots). Got " +
              name + "." + destroyHint("bucket"));
    }
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importByShape(ctx, req.id, resp, patterns().bucketNamePattern, "bucket",
                  "a bucket name: 3 to 63 characters, lowercase letters, digits, dots and hyphens", "name");
  }

  void Create(const base::Context& ctx, const fw::CreateRequest& req, fw::CreateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    bucketModel plan;
    req.plan.Get(plan, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const std::string name = plan.Name.ValueString();
    const bool objectLock = plan.ObjectLock.IsKnown() && plan.ObjectLock.ValueBool();

    klapi::ObjectStorageBucket created;
    base::Error err;
    {
      auto lock = lockObjectStorage();  // the create call alone
      std::tie(created, err) = client->ObjectStorageBucketCreate(ctx, name, objectLock);
    }
    if (err.ok()) {
      fillBucket(plan, created);
      resp.state.Set(plan, resp.diagnostics);
      return;
    }
    const std::string code = klclient::ErrorCode(err);
    if (code == "bucket_name_taken") {
      resp.diagnostics.AddError("The bucket name is taken", "Bucket names are unique across the whole storage, and " +
                                                                name +
                                                                " belongs to another client. Choose another "
                                                                "name.\n\n" +
                                                                err.Message());
      return;
    }
    if (code == "bucket_already_owned") {
      resp.diagnostics.AddError("The bucket already exists in this project",
                                "The project already has a bucket named " + name +
                                    ". Take it under Terraform instead of creating it:\nterraform import <resource "
                                    "address> " +
                                    name + "\n(tofu import in OpenTofu)\n\n" + err.Message());
      return;
    }
    if (outcomeUnknown(err)) {
      // The name is the user's, so the bucket is looked for by it.
      auto [found, readErr] = client->ObjectStorageBucketGet(ctx, name);
      if (readErr.ok()) {
        resp.diagnostics.AddWarning("The bucket was created although the platform answered with an error",
                                    "The answer to creating " + name +
                                        " was lost or was an error, but the bucket exists in the project, so "
                                        "Terraform now manages it.\n\n" +
                                        err.Message());
        fillBucket(plan, found);
        resp.state.Set(plan, resp.diagnostics);
        return;
      }
    }
    resp.diagnostics.AddError("Could not create the bucket", err.Message());
  }

  void Read(const base::Context& ctx, const fw::ReadRequest& req, fw::ReadResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    bucketModel state;
    req.state.Get(state, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    auto [b, err] = client->ObjectStorageBucketGet(ctx, state.ID.ValueString());
    if (!err.ok()) {
      if (klclient::Gone(err, "bucket_not_found")) {
        resp.state.RemoveResource();
      } else if (klclient::Gone(err, "not_found")) {
        serviceGoneDiag(resp.diagnostics, err);
      } else {
        resp.diagnostics.AddError("Could not read the bucket", err.Message());
      }
      return;
    }
    fillBucket(state, b);
    resp.state.Set(state, resp.diagnostics);
  }

  // Every attribute but object_lock forces replacement or is kept from
  // state, and ModifyPlan refuses an object_lock change: nothing to send.
  void Update(const base::Context&, const fw::UpdateRequest& req, fw::UpdateResponse& resp) override {
    bucketModel plan, prior;
    req.plan.Get(plan, resp.diagnostics);
    req.state.Get(prior, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    if (!(plan.ObjectLock == prior.ObjectLock)) {
      resp.diagnostics.AddError("Object Lock is not changed by Terraform",
                                "Object Lock is switched on over S3. If you see this message after a plan that did "
                                "not refuse, this is a provider bug - please report it.");
      return;
    }
    resp.state.Set(prior, resp.diagnostics);
  }

  void Delete(const base::Context& ctx, const fw::DeleteRequest& req, fw::DeleteResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    bucketModel state;
    req.state.Get(state, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const std::string name = state.ID.ValueString();
    base::Error err;
    {
      auto lock = lockObjectStorage();  // the delete call alone
      err = client->ObjectStorageBucketDelete(ctx, name);
    }
    if (err.ok() || klclient::Gone(err, "bucket_not_found")) return;
    const std::string code = klclient::ErrorCode(err);
    if (code == "bucket_not_empty") {
      resp.diagnostics.AddError("The bucket is not empty",
                                "The platform deletes only an empty bucket and does not delete objects for you. Empty " +
                                    name +
                                    " over S3 - objects, old versions and delete markers - and run the destroy "
                                    "again. Objects under Object Lock retention cannot be deleted before it "
                                    "ends.\n\n" +
                                    err.Message());
      return;
    }
    if (code == "bucket_has_service_accounts") {
      resp.diagnostics.AddError("The bucket still has service accounts",
                                "Service accounts limited to " + name +
                                    " must be deleted first. A kalvora_object_storage_service_account that "
                                    "references this bucket is destroyed before it by Terraform; one made outside "
                                    "this configuration is deleted in the client area or over the API.\n\n" +
                                    err.Message());
      return;
    }
    resp.diagnostics.AddError("Could not delete the bucket", err.Message());
  }
};

// ---- data source

struct objectStorageModel {
  String Endpoint;
  String Region;
  Int64 ReservedTB;
  Int64 ReservedBytes;
  Int64 MaxBuckets;
  Bool ReservedAtMax;
  fw::Value ReservationLimits;
  fw::Value Buckets;

  template <class B>
  void Bind(B& b) {
    b("endpoint", Endpoint);
    b("region", Region);
    b("reserved_tb", ReservedTB);
    b("reserved_bytes", ReservedBytes);
    b("max_buckets", MaxBuckets);
    b("reserved_at_max", ReservedAtMax);
    b("reservation_limits", ReservationLimits);
    b("buckets", Buckets);
  }
};

struct objectStorageBucketEntryModel {
  String Name;
  Bool ObjectLock;
  String Versioning;
  Int64 SizeBytes;
  Int64 Objects;
  String CreatedAt;

  template <class B>
  void Bind(B& b) {
    b("name", Name);
    b("object_lock", ObjectLock);
    b("versioning", Versioning);
    b("size_bytes", SizeBytes);
    b("objects", Objects);
    b("created_at", CreatedAt);
  }
};

std::map<std::string, fw::Attribute> limitsAttrs() {
  std::map<std::string, fw::Attribute> a;
  a["min_tb"] = described(fw::Int64Attribute().Computed(), "Smallest reservation.");
  a["max_tb"] = described(fw::Int64Attribute().Computed(), "Largest reservation that can be ordered.");
  a["step_tb"] = described(fw::Int64Attribute().Computed(), "Step of the reservation.");
  return a;
}

std::map<std::string, fw::Attribute> bucketEntryAttrs() {
  std::map<std::string, fw::Attribute> a;
  a["name"] = described(fw::StringAttribute().Computed(), "The bucket name.");
  a["object_lock"] = described(fw::BoolAttribute().Computed(), "Whether S3 Object Lock is on.");
  a["versioning"] = described(fw::StringAttribute().Computed(),
                              "S3 versioning: `off`, `enabled` or `suspended`; null when the platform reports none.");
  a["size_bytes"] = described(fw::Int64Attribute().Computed(), "Bytes stored now.");
  a["objects"] = described(fw::Int64Attribute().Computed(), "Objects stored now.");
  a["created_at"] = described(fw::StringAttribute().Computed(), "When the bucket was created, RFC 3339.");
  return a;
}

class objectStorageDataSource final : public baseDataSource {
 public:
  void Metadata(const fw::DataSourceMetadataRequest& req, fw::DataSourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_object_storage";
  }

  void Schema(fw::DataSourceSchemaResponse& resp) override {
    auto& s = resp.schema.block;
    s.description =
        "The object storage of the project of this provider configuration: where to point S3 tools, the reservation "
        "and the bounds of an order, and the buckets with what they hold now. S3 tools use `endpoint` with "
        "path-style addressing, because bucket names are not served as subdomains. Needs the token of an object "
        "storage project.";
    s.markdown_description = s.description;
    auto& a = s.attributes;
    a["endpoint"] = described(fw::StringAttribute().Computed(), "Address of the S3 API to give your S3 tools.");
    a["region"] = described(fw::StringAttribute().Computed(), "Region name to give your S3 tools.");
    a["reserved_tb"] =
        described(fw::Int64Attribute().Computed(),
                  "Reserved storage in whole terabytes (1 TB = 2^40 bytes); 0 when nothing is reserved yet.");
    a["reserved_bytes"] = described(fw::Int64Attribute().Computed(),
                                    "Reserved storage in bytes - the exact value behind `reserved_tb`.");
    a["max_buckets"] = described(fw::Int64Attribute().Computed(), "Most buckets the project can hold.");
    a["reserved_at_max"] = described(fw::BoolAttribute().Computed(),
                                     "True when the reservation is already the largest that can be ordered.");
    a["reservation_limits"] = described(fw::SingleNestedAttribute(limitsAttrs()).Computed(),
                                        "Bounds of a reservation order in terabytes (1 TB = 2^40 bytes); null when "
                                        "the storage does not count its reservation in terabytes.");
    a["buckets"] = described(fw::ListNestedAttribute(bucketEntryAttrs()).Computed(),
                             "Buckets of the project. Size and object count are as of the read, not over time.");
  }

  void Read(const base::Context& ctx, const fw::DataSourceReadRequest&, fw::DataSourceReadResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    auto [os, err] = client->ObjectStorageGet(ctx);
    if (!err.ok()) {
      if (klclient::Gone(err, "not_found")) {
        serviceGoneDiag(resp.diagnostics, err);
      } else {
        resp.diagnostics.AddError("Could not read the object storage", err.Message());
      }
      return;
    }
    auto [buckets, listErr] = client->ObjectStorageBucketList(ctx);
    if (!listErr.ok()) {
      resp.diagnostics.AddError("Could not list the buckets", listErr.Message());
      return;
    }

    objectStorageModel m;
    m.Endpoint = fw::types::StringValue(os.Endpoint);
    m.Region = fw::types::StringValue(os.Region);
    m.ReservedTB = fw::types::Int64Value(os.ReservedTb);
    m.ReservedBytes = fw::types::Int64Value(os.ReservedBytes);
    m.MaxBuckets = fw::types::Int64Value(os.MaxBuckets);
    m.ReservedAtMax = fw::types::BoolValue(os.ReservedAtMax);
    const fw::Type limitsType = fw::SingleNestedAttribute(limitsAttrs()).ValueType();
    if (os.ReservationLimits) {
      const auto& l = *os.ReservationLimits;
      m.ReservationLimits = fw::Value::Object(limitsType, {{"min_tb", fw::Value::Int(l.MinTb)},
                                                           {"max_tb", fw::Value::Int(l.MaxTb)},
                                                           {"step_tb", fw::Value::Int(l.StepTb)}});
    } else {
      m.ReservationLimits = fw::Value::Null(limitsType);
    }
    std::vector<objectStorageBucketEntryModel> rows;
    rows.reserve(buckets.size());
    for (const auto& b : buckets) {
      objectStorageBucketEntryModel r;
      r.Name = fw::types::StringValue(b.Name);
      r.ObjectLock = fw::types::BoolValue(b.ObjectLock);
      r.Versioning = versioningOrNull(b.Versioning);
      r.SizeBytes = fw::types::Int64Value(b.SizeBytes);
      r.Objects = fw::types::Int64Value(b.Objects);
      r.CreatedAt = timeOrNull(b.CreatedAt);
      rows.push_back(std::move(r));
    }
    // Never null: a project without buckets has an empty list.
    m.Buckets =
        fw::ListFrom(fw::ListNestedAttribute(bucketEntryAttrs()).ValueType().element(), rows, resp.diagnostics);
    resp.state.Set(m, resp.diagnostics);
  }
};

}  // namespace

void fillBucket(bucketModel& m, const klapi::ObjectStorageBucket& b) {
  m.ID = fw::types::StringValue(b.Name);
  m.Name = fw::types::StringValue(b.Name);
  m.ObjectLock = fw::types::BoolValue(b.ObjectLock);
  m.Versioning = versioningOrNull(b.Versioning);
  m.CreatedAt = timeOrNull(b.CreatedAt);
}

std::unique_ptr<fw::Resource> NewBucketResource() { return std::make_unique<bucketResource>(); }
std::unique_ptr<fw::DataSource> NewObjectStorageDataSource() { return std::make_unique<objectStorageDataSource>(); }

}  // namespace provider
