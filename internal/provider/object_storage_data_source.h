// The data source kalvora_object_storage: where to point S3 tools, the
// reservation with its bounds, and the buckets with what they hold now.
#pragma once

#include <memory>

#include "tfplugin/framework/datasource.h"

namespace provider {

std::unique_ptr<framework::DataSource> NewObjectStorageDataSource();

}  // namespace provider
