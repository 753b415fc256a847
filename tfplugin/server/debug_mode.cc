/*
 * Builds the TF_REATTACH_PROVIDERS JSON by writing one target entry and repeating it under every
 * provider address. It then wraps that JSON in the banner text with POSIX single quoting, so the
 * value can be pasted into a shell.
 */
#include "tfplugin/server/debug_mode.h"

#include "tfplugin/server/json_text.h"

namespace tfplugin::server {

std::string ReattachJson(const ReattachTarget& target) {
  std::string entry = "{\"Protocol\":\"grpc\",\"ProtocolVersion\":";
  AppendJsonInt(&entry, target.protocol_version);
  entry += ",\"Pid\":";
  AppendJsonInt(&entry, target.pid);
  entry += ",\"Test\":true,\"Addr\":{\"Network\":";
  AppendJsonString(&entry, target.network);
  entry += ",\"String\":";
  AppendJsonString(&entry, target.address);
  entry += "}}";

  std::string json = "{";
  bool first = true;
  // With no addresses the result is "{}"; a duplicate address is written again as a repeated key.
  for (const auto& addr : target.addresses) {
    if (!first) json += ',';
    first = false;
    AppendJsonString(&json, addr);
    json += ':';
    json += entry;
  }
  json += '}';
  return json;
}

std::string DebugBanner(std::string_view reattach_json) {
  // Single quotes keep everything literal in a POSIX shell; a quote inside is
  // closed, escaped in double quotes and reopened.
  std::string quoted = "'";
  for (char c : reattach_json) {
    if (c == '\'') {
      // "it's" becomes 'it'"'"'s': the quote is closed, a double-quoted ' follows, and the quote
      // is reopened.
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return "Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment variable with the "
         "following:\n\n\tTF_REATTACH_PROVIDERS=" +
         quoted + "\n\n";
}

}  // namespace tfplugin::server
