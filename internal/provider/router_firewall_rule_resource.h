// kalvora_router_firewall_rule: one access rule of a router's firewall,
// addressed by its number on the router.
#pragma once

#include <memory>

#include "internal/klapi/records.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

struct routerRuleModel {
  framework::types::Int64 ID;
  framework::types::Int64 ServerID;
  framework::types::Int64 Priority;
  framework::types::String Action;
  framework::types::String Protocol;
  framework::types::String Interface;
  framework::types::String Source;
  framework::types::String Destination;
  framework::types::String SourcePort;
  framework::types::String DestinationPort;
  framework::types::Bool Enabled;
  framework::types::String Description;
  framework::types::Bool Editable;
  framework::Value Extra;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("server_id", ServerID);
    b("priority", Priority);
    b("action", Action);
    b("protocol", Protocol);
    b("interface", Interface);
    b("source", Source);
    b("destination", Destination);
    b("source_port", SourcePort);
    b("destination_port", DestinationPort);
    b("enabled", Enabled);
    b("description", Description);
    b("editable", Editable);
    b("extra", Extra);
  }

  // Fills every field from the router's record; the record does not name
  // its router, so the caller gives the server id.
  void applyRecord(const klapi::RouterFirewallRule& rec, int64_t serverID);
};

std::unique_ptr<framework::Resource> NewRouterRuleResource();

}  // namespace provider
