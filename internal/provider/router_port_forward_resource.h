// kalvora_router_port_forward: one port forward of a router, sending what
// arrives on a public port of the router to a server inside one of its
// private networks; addressed by its number on the router, like a rule.
#pragma once

#include <memory>

#include "internal/klapi/records.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

struct routerForwardModel {
  framework::types::Int64 ID;
  framework::types::Int64 ServerID;
  framework::types::Int64 Priority;
  framework::types::String PublicPort;
  framework::types::String Target;
  framework::types::String TargetPort;
  framework::types::String Protocol;
  framework::types::String Source;
  framework::types::Bool Enabled;
  framework::types::String Description;
  framework::types::String Interface;
  framework::types::Bool Editable;
  framework::Value Extra;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("server_id", ServerID);
    b("priority", Priority);
    b("public_port", PublicPort);
    b("target", Target);
    b("target_port", TargetPort);
    b("protocol", Protocol);
    b("source", Source);
    b("enabled", Enabled);
    b("description", Description);
    b("interface", Interface);
    b("editable", Editable);
    b("extra", Extra);
  }

  // Fills every field from the router's record and the caller's server id.
  void applyRecord(const klapi::RouterPortForward& rec, int64_t serverID);
};

std::unique_ptr<framework::Resource> NewRouterForwardResource();

}  // namespace provider
