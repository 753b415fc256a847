// What every object storage resource shares: the import of an object named by
// a string ID, the judgement whether a failed create may still have created
// something, the state text of an optional API time and of a bucket's
// versioning, the one lock of the process that serialises object storage
// writes, and the closing sentence of plan-time refusals that a refreshing
// destroy plan would meet as well.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "base/context.h"
#include "base/error.h"
#include "base/json/time.h"
#include "internal/klapi/records.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"

namespace provider {

// Takes the object-storage-write lock: one lock for the whole process, shared
// by every provider configuration and project, so that writes such as an
// access key create with its two listings never interleave with another
// object storage write of this process. Not reentrant; no other provider lock
// is taken while it is held.
[[nodiscard]] std::unique_lock<std::mutex> lockObjectStorage();

// "\n\nIf this stops terraform destroy, ..." with `noun` ("bucket",
// "reservation"): ends the detail of plan-time errors that a refreshing
// destroy plan would also meet, so the user is not stuck.
std::string destroyHint(std::string_view noun);

// Whether a failed create may have done its work: true when no API error
// lies in the chain (transport failure, lost or unreadable answer, the end of
// the context) or the answer's status is above 499; false for 400 to 499.
bool outcomeUnknown(const base::Error& err);

// An optional API time as state text: null when absent or the zero time
// (0001-01-01T00:00:00Z, whatever offset it is written in); otherwise RFC
// 3339 with whole seconds in the time's own offset ("Z" for zero).
framework::types::String timeOrNull(const std::optional<json::DateTime>& t);

// A bucket's versioning as state text: null when the platform names none.
framework::types::String versioningOrNull(const klapi::ObjectStorageBucketVersioning& v);

// Imports an object named by a string ID taken exactly as received: when
// `pattern` matches, sets `id` (and `attribute`, when not empty) to the ID and
// marks the resource as adopted; otherwise adds "Invalid ID: <kind>". Nothing
// is asked of the platform: the read after the import fills the rest.
void importByShape(const std::string& id, framework::ImportStateResponse& resp, const re2::RE2& pattern,
                   std::string_view kind, std::string_view shape, std::string_view attribute);

}  // namespace provider
