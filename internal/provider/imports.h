// The import operations shared by the resources. Each import they handle
// marks the resource as adopted in its private state (adopted_mark.h), so
// that values first appearing after the import do not force a replacement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/context.h"
#include "tfplugin/framework/resource.h"

namespace provider {

// An ID that is the object's positive ID: sets `id`.
void importInt64ID(const framework::ImportStateRequest& req, framework::ImportStateResponse& resp,
                   std::string_view kind);

// A per-server singleton imported by the server's ID: sets `attribute`.
void importInt64Into(const framework::ImportStateRequest& req, framework::ImportStateResponse& resp,
                     std::string_view attribute, std::string_view kind);

struct ServerScopedImport {
  int64_t server_id = 0;
  std::string slot;
  bool ok = false;  // false also when a state write reported an error
};

// "<server ID>,<slot name>": sets `server_id` and `id`.
ServerScopedImport importServerScopedID(const framework::ImportStateRequest& req, framework::ImportStateResponse& resp,
                                        std::string_view kind, std::string_view example);

// A singleton of the project the token belongs to has no identifier: its
// import takes the word "project" and nothing else. False, with the error
// "Invalid ID: <kind>", for any other ID.
bool importProjectWord(const framework::ImportStateRequest& req, framework::ImportStateResponse& resp,
                       std::string_view kind);

}  // namespace provider
