// kalvora_server_type_hosts: the labelled hosts of a server type and whether
// an order fits them.
#pragma once

#include <memory>

#include "tfplugin/framework/datasource.h"

namespace provider {

std::unique_ptr<framework::DataSource> NewServerTypeHostsDataSource();

}  // namespace provider
