// A provider made only for testing the framework against real OpenTofu: a
// few small resources and a data source that keep their objects in the
// state alone (no platform behind them) and that step on every trap the
// hosts check. Never part of the released plugin.
//
// kalvora_fwtest_thing:
//   id        String Computed, UseStateForUnknown
//   name      String Required
//   zone      String Optional, RequiresReplace
//   size      Int64 Optional+Computed: Create fills it (10), Update changes it
//   mode      String Optional+Computed, default "fast", OneOf(fast, slow)
//   password  String Optional WriteOnly (its presence is noted in has_password)
//   has_password Bool Computed, UseStateForUnknown
//   labels    Set of String Optional Sensitive, at most 3, each at most 8 bytes
//   network   single nested {cidr Required, gateway Computed UseStateForUnknown}
//   disks     list nested, Computed: [{slot, gb}]
//   revision  Int64 Computed: 1 on create, +1 on each update
//   ports     set nested {number Required, proto Computed}: the apply fills "tcp"
//   timeouts  block {create, update, delete}
// Import sets id and name from the ID and the private key "adopted"; plans of
// an adopted thing warn; Update removes the key; destroy plans warn.
//
// kalvora_fwtest_echo (data source): input Required, output = input upper-cased,
// length = its byte count.
#pragma once

#include <memory>
#include <string>

#include "tfplugin/framework/provider.h"

namespace fwtest {

std::shared_ptr<framework::Provider> NewProvider(std::string version);

}  // namespace fwtest
