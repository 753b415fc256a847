/*
 * Shared helpers for the object storage resources and data source: a process-wide write lock, the
 * closing hint for plan-time refusals, the judgement whether a failed call may still have done its
 * work, state text for optional times and versioning, and the import of objects named by a string
 * ID. Only the lock's mutex is shared state, and it lives for the whole process.
 */
#include "internal/provider/object_storage_common.h"

#include "internal/klclient/problem.h"
#include "internal/provider/adopted_mark.h"
#include "internal/provider/patterns.h"
#include "internal/provider/unicode.h"

namespace provider {

namespace fw = framework;

std::unique_lock<std::mutex> lockObjectStorage() {
  // Never destroyed: a call may still hold it while the process exits.
  static std::mutex* mu = new std::mutex();
  // The local static is initialised once, even when the first calls race, and the lock returned is
  // already held.
  return std::unique_lock<std::mutex>(*mu);
}

std::string destroyHint(std::string_view noun) {
  return "\n\nIf this stops terraform destroy, run terraform destroy -refresh=false (tofu destroy -refresh=false in "
         "OpenTofu), or remove the " +
         std::string(noun) + " from the configuration and run the destroy again.";
}

bool outcomeUnknown(const base::Error& err) {
  // AsAPIError searches the whole error chain, so an API error under a wrap still decides the
  // answer; per the tests a 504 wrapped by "create: %w" gives true.
  const auto api = klclient::AsAPIError(err);
  if (!api) return true;
  // 499 gives false and 500 gives true: only a 4xx answer shows that the platform refused the
  // call.
  return api->Status > 499;
}

fw::types::String versioningOrNull(const klapi::ObjectStorageBucketVersioning& v) {
  return v.str().empty() ? fw::types::String::Null() : fw::types::StringValue(v.str());
}

fw::types::String timeOrNull(const std::optional<json::DateTime>& t) {
  if (!t) return fw::types::String::Null();
  static const json::DateTime zero = json::DateTime::FromCivil(1, 1, 1, 0, 0, 0);
  // SameInstant compares instants, not text, so 02:00 at offset +02:00 on that day also counts as
  // the zero time.
  if (t->SameInstant(zero)) return fw::types::String::Null();
  json::DateTime whole = *t;
  whole.nanos = 0;  // fractions of a second are dropped, not rounded
  std::string text;
  // If formatting fails, the fallback text still yields a value instead of an error.
  if (!json::FormatDateTime(whole, &text).ok()) text = json::DateTimeText(whole);
  return fw::types::StringValue(std::move(text));
}

void importByShape(const std::string& id, fw::ImportStateResponse& resp, const re2::RE2& pattern, std::string_view kind,
                   std::string_view shape, std::string_view attribute) {
  // On a mismatch neither state nor private state is touched, and the error carries no attribute
  // path.
  if (!Matches(pattern, id)) {
    resp.diagnostics.AddError("Invalid ID: " + std::string(kind),
                              "Expected " + std::string(shape) + ". Got " + GoQuote(id) +
                                  ".\n\nNothing was asked of the platform: a value of another shape cannot name an "
                                  "existing " +
                                  std::string(kind) + ".");
    return;
  }
  resp.state.SetAttribute(fw::Path::Root("id"), fw::types::StringValue(id), resp.diagnostics);
  if (!attribute.empty()) {
    resp.state.SetAttribute(fw::Path::Root(std::string(attribute)), fw::types::StringValue(id), resp.diagnostics);
  }
  // Per the tests this leaves the private key "adopted" set to "true".
  markAdopted(resp.private_state, resp.diagnostics);
}

}  // namespace provider
