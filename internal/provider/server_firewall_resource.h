// kalvora_server_firewall: the whole firewall of one server (switch, default
// policies, log levels and the ordered rule set), written with one request.
#pragma once

#include <memory>
#include <string>

#include "internal/klapi/records.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/schema.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

// One rule of the set.
struct fwRuleModel {
  framework::types::String Direction;
  framework::types::String Action;
  framework::types::String Protocol;
  framework::types::String Source;
  framework::types::String Destination;
  framework::types::String SourcePort;
  framework::types::String DestinationPort;
  framework::types::String Macro;
  framework::types::Bool Enabled;
  framework::types::String Description;

  template <class B>
  void Bind(B& b) {
    b("direction", Direction);
    b("action", Action);
    b("protocol", Protocol);
    b("source", Source);
    b("destination", Destination);
    b("source_port", SourcePort);
    b("destination_port", DestinationPort);
    b("macro", Macro);
    b("enabled", Enabled);
    b("description", Description);
  }

  // The rule as the platform takes it: direction, action and enabled always;
  // the optional texts only when known and not empty.
  klapi::FirewallRule toAPI() const;
};

struct firewallModel {
  framework::types::Int64 ServerID;
  framework::types::Bool Enabled;
  framework::types::String PolicyIn;
  framework::types::String PolicyOut;
  framework::types::String LogLevelIn;
  framework::types::String LogLevelOut;
  framework::Value Rules;  // list of fwRuleModel objects

  template <class B>
  void Bind(B& b) {
    b("server_id", ServerID);
    b("enabled", Enabled);
    b("policy_in", PolicyIn);
    b("policy_out", PolicyOut);
    b("log_level_in", LogLevelIn);
    b("log_level_out", LogLevelOut);
    b("rules", Rules);
  }

  // Fills the model from the platform's answer: empty texts read as null.
  void applyFirewall(const klapi::Firewall& fw, int64_t serverID, framework::Diagnostics& diags);
};

// The object type of one element of `rules`.
const framework::Type& fwRuleType();

// Notes on rules: no leading "#" (it hides the rule from the listing) and no
// control character (a line break would become a rule of its own).
class noControlCharsOrLeadingHash : public framework::Validator {
 public:
  std::string Description() const override;
  void Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const override;
};

std::unique_ptr<framework::Resource> NewFirewallResource();

}  // namespace provider
