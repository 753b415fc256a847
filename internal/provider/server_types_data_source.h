// kalvora_server_types: every server type the project sees.
#pragma once

#include <memory>

#include "tfplugin/framework/datasource.h"

namespace provider {

std::unique_ptr<framework::DataSource> NewServerTypesDataSource();

}  // namespace provider
