// kalvora_ip: one public IPv4 address of the project, taken from the
// platform's pool and released on destroy. Where it is attached is decided
// by the server (at creation) or a network card, never here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "internal/klapi/records.h"
#include "internal/klclient/client.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct ipModel {
  framework::types::Int64 ID;
  framework::types::Int64 ServerTypeID;
  framework::types::String Address;
  framework::types::String Netmask;
  framework::types::String Prefix;
  framework::types::String Gateway;
  framework::types::Int64 ServerID;
  framework::types::Bool Primary;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("server_type_id", ServerTypeID);
    b("address", Address);
    b("netmask", Netmask);
    b("prefix", Prefix);
    b("gateway", Gateway);
    b("server_id", ServerID);
    b("primary", Primary);
  }
};

std::unique_ptr<framework::Resource> NewIPResource();

// Fills the model from the platform's record. server_type_id is never read
// back (the platform does not report the pool): an unknown one becomes null.
void applyIP(ipModel& m, const klapi::Ip& ip);

// The ids of every address of the project (one listing).
base::Result<klclient::IDSet> ipIDs(const base::Context& ctx, klclient::Client& client);

// The one error of a failed allocation. Unless the refusal says nothing was
// taken, it looks (on a context detached from the stop request, for at most
// `searchFor`) for addresses that appeared meanwhile and belong to no server
// and no other allocation of this client, and names them for import.
void diagnoseAllocateFailure(const base::Context& ctx, klclient::Client& client,
                             const std::optional<klclient::IDSet>& before, const base::Error& err,
                             framework::Diagnostics& diags, base::Duration searchFor);

}  // namespace provider
