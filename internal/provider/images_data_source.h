// kalvora_images: the images of a server type, optionally of one kind.
#pragma once

#include <memory>

#include "tfplugin/framework/datasource.h"

namespace provider {

std::unique_ptr<framework::DataSource> NewImagesDataSource();

}  // namespace provider
