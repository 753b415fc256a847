/*
 * Turns the ID typed at import into the starting state of a resource. Each function checks the
 * ID's form first. A malformed ID gets a single "Invalid ID: <kind>" error and no state is
 * written. A valid ID sets the identifying attributes and marks the private state as adopted. The
 * three state-writing functions share positiveID for the number check, while importProjectWord
 * writes nothing and only accepts one literal word.
 */
#include "internal/provider/imports.h"

#include "internal/provider/adopted_mark.h"
#include "internal/provider/client_base.h"
#include "internal/provider/import_ids.h"
#include "internal/provider/unicode.h"
#include "tfplugin/framework/types.h"

namespace provider {

namespace {

// Accepts only what ParseInt64Strict parses and is above zero, so 0 and negative numbers take the
// same error path as text that is no number at all.
std::optional<int64_t> positiveID(std::string_view text) {
  auto v = ParseInt64Strict(text);
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

}  // namespace

void importInt64ID(const framework::ImportStateRequest& req, framework::ImportStateResponse& resp,
                   std::string_view kind) {
  const auto id = positiveID(req.id);
  if (!id) {
    resp.diagnostics.AddError("Invalid ID: " + std::string(kind), "Expected an ID, got " + GoQuote(req.id) + ".");
    return;
  }
  // Only id is set here; every other attribute stays null until the read that follows the import
  // fills it.
  resp.state.SetAttribute(framework::Path::Root("id"), framework::types::Int64Value(*id), resp.diagnostics);
  // The adoption mark is written after the state write and regardless of whether that write added
  // a diagnostic.
  markAdopted(resp.private_state, resp.diagnostics);
}

void importInt64Into(const framework::ImportStateRequest& req, framework::ImportStateResponse& resp,
                     std::string_view attribute, std::string_view kind) {
  const auto id = positiveID(req.id);
  if (!id) {
    resp.diagnostics.AddError("Invalid ID: " + std::string(kind), "Expected a server ID, got " + GoQuote(req.id) + ".");
    return;
  }
  // The number goes into the attribute the caller names, for resources keyed by the server they
  // belong to; the error text above asks for a server ID instead of an ID.
  resp.state.SetAttribute(framework::Path::Root(std::string(attribute)), framework::types::Int64Value(*id),
                          resp.diagnostics);
  markAdopted(resp.private_state, resp.diagnostics);
}

ServerScopedImport importServerScopedID(const framework::ImportStateRequest& req, framework::ImportStateResponse& resp,
                                        std::string_view kind, std::string_view example) {
  const auto scanned = ScanServerScopedID(req.id);
  // Three cases are rejected: a failed scan, a server ID of zero or below, and an empty slot. For
  // example, "10867," and "0,scsi1" both end here.
  if (!scanned || scanned->server_id <= 0 || scanned->slot.empty()) {
    resp.diagnostics.AddError(
        "Invalid ID: " + std::string(kind),
        "Expected <server ID>,<slot name> - for example " + std::string(example) + ". Got " + GoQuote(req.id) + ".");
    // A default ServerScopedImport: server_id 0, empty slot, ok false.
    return {};
  }
  resp.state.SetAttribute(framework::Path::Root("server_id"), framework::types::Int64Value(scanned->server_id),
                          resp.diagnostics);
  resp.state.SetAttribute(framework::Path::Root("id"), framework::types::StringValue(scanned->slot), resp.diagnostics);
  markAdopted(resp.private_state, resp.diagnostics);
  // ok is read from the whole diagnostics object, so an error already present in resp before the
  // call also yields false.
  return {scanned->server_id, scanned->slot, !resp.diagnostics.HasError()};
}

bool importProjectWord(const framework::ImportStateRequest& req, framework::ImportStateResponse& resp,
                       std::string_view kind) {
  // An exact comparison: " project", "Project" and any other spelling are refused.
  if (req.id == "project") return true;
  resp.diagnostics.AddError("Invalid ID: " + std::string(kind),
                            "This resource has no identifier - the project is set by the token itself. Type the word "
                            "`project` to say so explicitly. Got " +
                                GoQuote(req.id) +
                                ".\n\nIf you meant a different project, change the token in the provider "
                                "configuration.");
  return false;
}

}  // namespace provider
