// kalvora_image: one image of a server type by identifier or by name. The
// image's attributes and model are shared with kalvora_images.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "internal/klapi/records.h"
#include "tfplugin/framework/schema.h"

#include "tfplugin/framework/datasource.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct imageEntryModel {
  framework::types::String ID;
  framework::types::String Name;
  framework::types::String Type;
  framework::types::String Category;
  framework::types::Int64 MinCores;
  framework::types::Int64 MinMemoryGB;
  framework::types::Int64 MinDiskGB;
  framework::types::Int64 RecCores;
  framework::types::Int64 RecMemoryGB;
  framework::types::Int64 RecDiskGB;
  framework::types::String AdminUser;
  framework::types::Bool Licensed;
  framework::types::Int64 ServerTypeID;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("name", Name);
    b("type", Type);
    b("category", Category);
    b("min_cores", MinCores);
    b("min_memory_gb", MinMemoryGB);
    b("min_disk_gb", MinDiskGB);
    b("recommended_cores", RecCores);
    b("recommended_memory_gb", RecMemoryGB);
    b("recommended_disk_gb", RecDiskGB);
    b("admin_user", AdminUser);
    b("licensed", Licensed);
    b("server_type_id", ServerTypeID);
  }
};

std::unique_ptr<framework::DataSource> NewImageDataSource();

// The description of an image's kind (`type`).
extern const char* const kImageKindDescription;

// The thirteen image attributes; with searchKeys, `id` and `name` are
// Optional+Computed search keys and `server_type_id` is the Required input.
std::map<std::string, framework::Attribute> imageAttrs(bool searchKeys);

// The model of one image of the server type read.
imageEntryModel applyImage(const klapi::Image& img, int64_t serverTypeID);

}  // namespace provider
