// kalvora_images: the images of a server type, optionally of one kind.
#include "internal/provider/images_data_source.h"

#include <vector>

#include "internal/provider/image_data_source.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/server_type_data_source.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

namespace {

// Images is a plain framework value because it holds a list of nested image objects built in read.
struct imagesModel {
  fw::types::Int64 ServerTypeID;
  fw::types::String Type;
  fw::Value Images;
  template <class B>
  void Bind(B& b) {
    b("server_type_id", ServerTypeID);
    b("type", Type);
    b("images", Images);
  }
};

class imagesDataSource final : public DataSourceSkeleton<imagesModel> {
 public:
  imagesDataSource()
      : DataSourceSkeleton({.typeSuffix = "_images", .readFailure = "Could not list images for the server type"}) {}

  void Schema(fw::DataSourceSchemaResponse& resp) override {
    auto& s = describedBlock(
        resp.schema,
        "The images of the chosen server type, what a server can be built from, plus the user's uploaded ISO images "
        "(`useriso`), which are inserted into the drive of an existing server instead; filter with `type` = os to "
        "get build images only.");
    s.attributes["server_type_id"] = described(fw::Int64Attribute().Required(), "The server type to read images for.")
                                         .Validators({fw::int64validator::AtLeast(1)});
    // OneOf compares exactly, so "OS" fails validation while "os" passes.
    s.attributes["type"] =
        described(fw::StringAttribute().Optional(),
                  std::string("Keep only images of this kind. ") + kImageKindDescription)
            .Validators(
                {fw::stringvalidator::OneOf({"os", "marketplace", "router", "iso", "usertemplate", "useriso"})});
    // The non-search attributes make every field of an entry Computed, including server_type_id.
    s.attributes["images"] = described(fw::ListNestedAttribute(imageAttrs(false)).Computed(),
                                       "Images in the order the platform returns them.");
  }

 protected:
  base::Error read(const Call& call, imagesModel& cfg, fw::Diagnostics& diags) override {
    const int64_t typeID = cfg.ServerTypeID.ValueInt64();
    const auto images = call.client.ImageList(call.ctx, typeID);
    // A failed listing is reported the same way as in kalvora_image, naming the server type.
    if (!images.ok()) return serverTypeReadError(diags, images.error(), typeID);

    std::vector<imageEntryModel> rows;
    for (const auto& img : *images) {
      // A null Type keeps every image. Otherwise the kind must equal the filter exactly, and the
      // platform order is kept.
      if (!cfg.Type.IsNull() && img.Type.str() != cfg.Type.ValueString()) continue;
      rows.push_back(applyImage(img, typeID));
    }
    // The element type is derived from the same attributes as the schema, so the built list
    // matches the declared nested type.
    const fw::Type element = fw::ListNestedAttribute(imageAttrs(false)).ValueType().element();
    // With no matching rows this gives a known empty list, not null; conversion problems go into
    // diags.
    cfg.Images = fw::ListFrom(element, rows, diags);
    return {};
  }
};

}  // namespace

std::unique_ptr<fw::DataSource> NewImagesDataSource() { return std::make_unique<imagesDataSource>(); }

}  // namespace provider
