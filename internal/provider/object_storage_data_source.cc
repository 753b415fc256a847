/*
 * Implements the object storage data source with two reads, the storage itself and then its bucket
 * list, filled into a model whose Bind names must match the schema's attribute keys. limitsAttrs
 * and bucketEntryAttrs feed both the schema and the value types built during the read, so the
 * nested values keep the schema's shape. A failure of the first read goes back to the skeleton as
 * an error, while a failure of the second becomes its own diagnostic.
 */
#include "internal/provider/object_storage_data_source.h"

#include <map>
#include <string>
#include <vector>

#include "internal/provider/object_storage_common.h"
#include "internal/provider/resource_skeleton.h"

namespace provider {

namespace fw = framework;
using fw::types::Bool;
using fw::types::Int64;
using fw::types::String;

namespace {

// State of the data source. Each field is bound under the attribute name used in Schema, and the
// two nested attributes are held as plain values built in read.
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

// One element of the buckets list, turned into a list value by ListFrom through its Bind names.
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

// Attributes of reservation_limits, used by Schema and again by read to build the object type, so
// a key added here must also be set in read.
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

class objectStorageDataSource final : public DataSourceSkeleton<objectStorageModel> {
 public:
  // Per the tests, a 404 not_found on the storage read comes out as "The project is unavailable",
  // and other failures of that read take readFailure as their summary.
  objectStorageDataSource()
      : DataSourceSkeleton({.typeSuffix = "_object_storage",
                            .readFailure = "Could not read the object storage",
                            .projectNotFound = true}) {}

  void Schema(fw::DataSourceSchemaResponse& resp) override {
    auto& s = describedBlock(
        resp.schema,
        "The object storage of the project of this provider configuration: where to point S3 tools, the reservation "
        "and the bounds of an order, and the buckets with what they hold now. S3 tools use `endpoint` with "
        "path-style addressing, because bucket names are not served as subdomains. Needs the token of an object "
        "storage project.");
    auto& a = s.attributes;
    a["endpoint"] = described(fw::StringAttribute().Computed(), "Address of the S3 API to give your S3 tools.");
    a["region"] = described(fw::StringAttribute().Computed(), "Region name to give your S3 tools.");
    a["reserved_tb"] =
        described(fw::Int64Attribute().Computed(),
                  "Reserved storage in whole terabytes (1 TB = 2^40 bytes); 0 when nothing is reserved yet.");
    a["reserved_bytes"] =
        described(fw::Int64Attribute().Computed(), "Reserved storage in bytes - the exact value behind `reserved_tb`.");
    a["max_buckets"] = described(fw::Int64Attribute().Computed(), "Most buckets the project can hold.");
    a["reserved_at_max"] = described(fw::BoolAttribute().Computed(),
                                     "True when the reservation is already the largest that can be ordered.");
    a["reservation_limits"] = described(fw::SingleNestedAttribute(limitsAttrs()).Computed(),
                                        "Bounds of a reservation order in terabytes (1 TB = 2^40 bytes); null when "
                                        "the storage does not count its reservation in terabytes.");
    a["buckets"] = described(fw::ListNestedAttribute(bucketEntryAttrs()).Computed(),
                             "Buckets of the project. Size and object count are as of the read, not over time.");
  }

 protected:
  base::Error read(const Call& call, objectStorageModel& m, fw::Diagnostics& diags) override {
    // Storage comes first: if it fails, the bucket list is never requested.
    auto storage = call.client.ObjectStorageGet(call.ctx);
    // Returned to the skeleton, which chooses the summary; this path adds no diagnostic of its
    // own.
    if (!storage.ok()) return storage.error();
    auto buckets = call.client.ObjectStorageBucketList(call.ctx);
    if (!buckets.ok()) {
      // The diagnostic is added here and an empty error is returned, so the skeleton adds no
      // second one; the test expects a single summary.
      diags.AddError("Could not list the buckets", buckets.error().Message());
      return {};
    }

    m.Endpoint = fw::types::StringValue(storage->Endpoint);
    m.Region = fw::types::StringValue(storage->Region);
    m.ReservedTB = fw::types::Int64Value(storage->ReservedTb);
    m.ReservedBytes = fw::types::Int64Value(storage->ReservedBytes);
    m.MaxBuckets = fw::types::Int64Value(storage->MaxBuckets);
    m.ReservedAtMax = fw::types::BoolValue(storage->ReservedAtMax);
    // The type must equal the schema's in the null case too, or the value would not fit the
    // attribute.
    const fw::Type limitsType = fw::SingleNestedAttribute(limitsAttrs()).ValueType();
    if (storage->ReservationLimits) {
      const auto& l = *storage->ReservationLimits;
      m.ReservationLimits = fw::Value::Object(limitsType, {{"min_tb", fw::Value::Int(l.MinTb)},
                                                           {"max_tb", fw::Value::Int(l.MaxTb)},
                                                           {"step_tb", fw::Value::Int(l.StepTb)}});
    } else {
      // A typed null keeps the attribute valid when the platform gives no terabyte bounds.
      m.ReservationLimits = fw::Value::Null(limitsType);
    }
    // Rows keep the order of the answer, since nothing sorts them.
    std::vector<objectStorageBucketEntryModel> rows;
    rows.reserve(buckets->size());
    for (const auto& b : *buckets) {
      objectStorageBucketEntryModel r;
      r.Name = fw::types::StringValue(b.Name);
      r.ObjectLock = fw::types::BoolValue(b.ObjectLock);
      // Empty versioning and the zero time both become null instead of "" or year 1.
      r.Versioning = versioningOrNull(b.Versioning);
      r.SizeBytes = fw::types::Int64Value(b.SizeBytes);
      r.Objects = fw::types::Int64Value(b.Objects);
      r.CreatedAt = timeOrNull(b.CreatedAt);
      rows.push_back(std::move(r));
    }
    // Never null: a project without buckets has an empty list.
    m.Buckets = fw::ListFrom(fw::ListNestedAttribute(bucketEntryAttrs()).ValueType().element(), rows, diags);
    return {};
  }
};

}  // namespace

std::unique_ptr<fw::DataSource> NewObjectStorageDataSource() { return std::make_unique<objectStorageDataSource>(); }

}  // namespace provider
