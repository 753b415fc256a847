// kalvora_network_interface: one network card added to an existing server,
// private (on a network of the project) or public (carrying addresses).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/klapi/records.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

struct nicModel {
  framework::types::String ID;
  framework::types::Int64 ServerID;
  framework::types::Int64 NetworkID;
  framework::types::Bool Public;
  framework::Value IPs;  // set of number
  framework::types::Bool Firewall;
  framework::types::Bool LinkDown;
  framework::types::String MAC;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("server_id", ServerID);
    b("network_id", NetworkID);
    b("public", Public);
    b("ips", IPs);
    b("firewall", Firewall);
    b("link_down", LinkDown);
    b("mac", MAC);
  }
};

// The known elements of a set of numbers, ascending; null or unknown: none.
std::vector<int64_t> int64SetValues(const framework::Value& set);

// Whether a change moves the card or changes its addresses, which restarts a
// running server; filtering and the link state never count.
bool nicRestartChanges(const nicModel& prior, const nicModel& planned);

// Writes the platform's record into the model.
void applyNic(nicModel& m, const klapi::NetworkInterface& rec, int64_t serverID);

// "[12 15]".
std::string idList(const std::vector<int64_t>& ids);

std::unique_ptr<framework::Resource> NewNicResource();

}  // namespace provider
