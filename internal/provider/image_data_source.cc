/*
 * Defines the kalvora_image data source together with two pieces it shares with the image list:
 * imageAttrs, the schema of one image, and applyImage, which turns a platform image into the model
 * that schema binds. The framework first checks that exactly one of id and name is set. read then
 * lists every image of the server type, collects all entries that match, and reports no match or
 * several matches as diagnostics. Otherwise it overwrites the whole configuration with the single
 * match. A failed listing goes to serverTypeReadError, which is given the server type so the
 * message can name it.
 */
#include "internal/provider/image_data_source.h"

#include <optional>
#include <vector>

#include "internal/provider/resource_skeleton.h"
#include "internal/provider/server_type_data_source.h"
#include "internal/provider/unicode.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

namespace {

// Used only for the search form of the schema; the list form describes server_type_id as the type
// read.
const char* const kServerTypeIDDescription =
    "The server type to look in. The set of images differs from type to type, and an image offered on several "
    "types has the same identifier on each.";

// An absent value becomes null in state rather than 0, so a missing minimum is not shown as zero.
fw::types::Int64 optionalInt(const std::optional<int64_t>& v) {
  return v ? fw::types::Int64Value(*v) : fw::types::Int64::Null();
}

}  // namespace

const char* const kImageKindDescription =
    "The kind of image: `os` an operating system, `marketplace` a prepared application, `router` a router image, "
    "`iso` a platform image for the drive, `usertemplate` and `useriso` the user's own images. A `useriso` entry "
    "(identifier beginning uiso-) cannot be the `image` of `kalvora_server` (creation refuses it with "
    "`image_not_supported`): build from an operating system image and insert the ISO afterwards.";

// With searchKeys the attributes suit one lookup: id and name are Optional+Computed, so the user
// sets one and the platform fills the other. Without it every attribute is Computed, for the
// nested entries of the list.
std::map<std::string, fw::Attribute> imageAttrs(bool searchKeys) {
  std::map<std::string, fw::Attribute> a;
  std::string id =
      "Identifier of the image. Pass exactly this value as `image` when creating a server (except a `useriso` entry "
      "- see `type`).";
  std::string name = "Name of the image, for example `Ubuntu 24.04`.";
  if (searchKeys) {
    id += " Give this instead of the name.";
    name += " Give this instead of the identifier; the comparison ignores case.";
    a["id"] = described(fw::StringAttribute().Optional().Computed(), id);
    a["name"] = described(fw::StringAttribute().Optional().Computed(), name);
    // Identifiers below 1 are refused during validation, before any request is made.
    a["server_type_id"] = described(fw::Int64Attribute().Required(), kServerTypeIDDescription)
                              .Validators({fw::int64validator::AtLeast(1)});
  } else {
    a["id"] = described(fw::StringAttribute().Computed(), id);
    a["name"] = described(fw::StringAttribute().Computed(), name);
    a["server_type_id"] = described(fw::Int64Attribute().Computed(), "The server type read.");
  }
  a["type"] = described(fw::StringAttribute().Computed(), kImageKindDescription);
  a["category"] =
      described(fw::StringAttribute().Computed(), "Grouping for application images; empty for the user's own images.");
  a["min_cores"] = described(fw::Int64Attribute().Computed(), "Below this the image is refused.");
  a["min_memory_gb"] = described(fw::Int64Attribute().Computed(), "Minimum memory in GB.");
  a["min_disk_gb"] = described(fw::Int64Attribute().Computed(), "Minimum disk in GB.");
  a["recommended_cores"] =
      described(fw::Int64Attribute().Computed(), "What we suggest for this image. Null when there is no suggestion.");
  a["recommended_memory_gb"] = described(fw::Int64Attribute().Computed(), "Suggested memory in GB.");
  a["recommended_disk_gb"] = described(fw::Int64Attribute().Computed(), "Suggested disk in GB.");
  a["admin_user"] = described(fw::StringAttribute().Computed(), "The administrator account inside the guest.");
  a["licensed"] = described(fw::BoolAttribute().Computed(),
                            "True when the image carries a paid licence billed per core; creating a server from it "
                            "requires `accept_license = true`.");
  return a;
}

// Only optionalInt fields can be null; the strings and licensed are always set. The server type
// comes from the argument, not from the image.
imageEntryModel applyImage(const klapi::Image& img, int64_t serverTypeID) {
  imageEntryModel m;
  m.ID = fw::types::StringValue(img.Id);
  m.Name = fw::types::StringValue(img.Name);
  m.Type = fw::types::StringValue(img.Type.str());
  m.Category = fw::types::StringValue(img.Category);
  m.MinCores = optionalInt(img.MinCores);
  m.MinMemoryGB = optionalInt(img.MinMemoryGb);
  m.MinDiskGB = optionalInt(img.MinDiskGb);
  m.RecCores = optionalInt(img.Recommended.Cores);
  m.RecMemoryGB = optionalInt(img.Recommended.MemoryGb);
  m.RecDiskGB = optionalInt(img.Recommended.DiskGb);
  m.AdminUser = fw::types::StringValue(img.AdminUser);
  m.Licensed = fw::types::BoolValue(img.Licensed);
  m.ServerTypeID = fw::types::Int64Value(serverTypeID);
  return m;
}

namespace {

class imageDataSource final : public DataSourceSkeleton<imageEntryModel>, public fw::DataSourceWithConfigValidators {
 public:
  imageDataSource()
      : DataSourceSkeleton({.typeSuffix = "_image", .readFailure = "Could not list images for the server type"}) {}

  void Schema(fw::DataSourceSchemaResponse& resp) override {
    auto& s = describedBlock(
        resp.schema,
        "One image of the chosen server type, by identifier or by name. Set exactly one of `id` and `name`.");
    s.attributes = imageAttrs(true);
  }

  // Setting both id and name, or neither, fails validation, so read can rely on exactly one being
  // set.
  fw::ConfigValidatorList ConfigValidators() override {
    return {fw::configvalidator::ExactlyOneOf({fw::Expression::MatchRoot("id"), fw::Expression::MatchRoot("name")})};
  }

 protected:
  base::Error read(const Call& call, imageEntryModel& cfg, fw::Diagnostics& diags) override {
    const int64_t typeID = cfg.ServerTypeID.ValueInt64();
    const auto images = call.client.ImageList(call.ctx, typeID);
    // typeID is passed on so a missing type is reported with its number, for example "Server type
    // 77 ...".
    if (!images.ok()) return serverTypeReadError(diags, images.error(), typeID);

    // Identifiers compare exactly; names ignore letter case.
    const bool byID = !cfg.ID.IsNull();
    std::vector<const klapi::Image*> kept;
    for (const auto& img : *images) {
      // Every entry is tested instead of stopping at the first match, so two names that differ
      // only in case are caught below.
      const bool match = byID ? img.Id == cfg.ID.ValueString() : EqualFoldSimple(img.Name, cfg.Name.ValueString());
      if (match) kept.push_back(&img);
    }
    // Returning an empty Error leaves the failure to the diagnostics. The detail quotes the
    // request and gives the type's image count, for example "The type has 3 images in total".
    if (kept.empty()) {
      const std::string asked =
          byID ? "id = " + GoQuote(cfg.ID.ValueString()) : "name = " + GoQuote(cfg.Name.ValueString());
      const std::string type = std::to_string(typeID);
      diags.AddError("Image not found",
                     "Server type " + type + " has no image with " + asked + ". The type has " +
                         std::to_string(images->size()) +
                         " images in total.\n\nThe list is in the response of GET /v1/server-types/" + type +
                         "/images, or in the kalvora_images data source.");
      return {};
    }
    // Matches are listed in platform order, for example "Matched: a, b" when "Same" and "SAME"
    // both fold to "same".
    if (kept.size() > 1) {
      std::string ids;
      for (const auto* img : kept) {
        if (!ids.empty()) ids += ", ";
        ids += img->Id;
      }
      diags.AddError("More than one image matches", "Matched: " + ids + ". Give the identifier instead of the name.");
      return {};
    }
    // Every field is replaced, so a name given as "UBUNTU 24.04" is stored in the platform's
    // spelling "Ubuntu 24.04", and the unset search key is filled in.
    cfg = applyImage(*kept.front(), typeID);
    return {};
  }
};

}  // namespace

std::unique_ptr<fw::DataSource> NewImageDataSource() { return std::make_unique<imageDataSource>(); }

}  // namespace provider
