// kalvora_image (one image of a server type by identifier or by name) and
// kalvora_images (the images of a server type, optionally of one kind).
#pragma once

#include <memory>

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
std::unique_ptr<framework::DataSource> NewImagesDataSource();

}  // namespace provider
