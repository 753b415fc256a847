// APIError: the error of every answer with status 400 or above, and the
// predicates through which everything above the client classifies errors
// (by status and code, never by text).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "internal/klapi/http.h"

namespace klclient {

using base::Duration;

struct InvalidParam {
  std::string Name;
  std::string Reason;
};

// Shared by reference (base::Error::FromDetail): the hints that the call loop
// adds after parsing appear in the text of the very error callers receive.
class APIError final : public base::ErrorDetail {
 public:
  int Status = 0;
  std::string Code;
  std::string Title;
  std::string Detail;
  std::string RequestID;
  Duration RetryAfter{0};
  std::vector<InvalidParam> InvalidParams;
  std::string ProductHint;
  std::string DocURL;
  std::string Body;  // the squashed body, only when it was no problem with a code
  std::string Hint;
  // Every top-level member of the problem body, as raw JSON text.
  std::map<std::string, std::string> Members;

  // "kalvora API: <code or HTTP status>..." preceded by the hints.
  std::string Error() const;
  std::string Message() const override { return Error(); }
};

// The codes of requests that the platform refuses before any of its own work.
const std::set<std::string, std::less<>>& preHandlerCodes();

// Builds the APIError of an answer; never fails. `now` dates Retry-After.
std::shared_ptr<APIError> parseAPIError(int status, std::string_view body, const klapi::HttpHeaders& headers,
                                        base::WallTime now);
// White-space runs collapsed to one blank, cut to `max` code points + "...".
std::string squashForDiagnostic(std::string_view text, int max);
// Seconds or an HTTP date; 0 for none, negative, past or unusable values.
Duration parseRetryAfter(std::string_view value, base::WallTime now);

// The same tests on an APIError at hand.
bool isBusy(const APIError& e);
bool isTransient(const APIError& e);
bool isInflight(const APIError& e);

// Predicates: each finds the first APIError along the error's chain.
std::shared_ptr<APIError> AsAPIError(const base::Error& err);
std::string ErrorCode(const base::Error& err);
bool IsNotFound(const base::Error& err);
bool Gone(const base::Error& err, std::string_view code);
bool IsBusy(const base::Error& err);
bool IsTransient(const base::Error& err);
bool IsInflight(const base::Error& err);
std::optional<Duration> RetryDelay(const base::Error& err);
// A refusal before any work was done, so nothing was created. Never true for
// idempotency_in_progress: an earlier send of the same call may still run.
bool HandlerCertainlyNotRun(const base::Error& err);
bool HostSelectionUnsupported(const base::Error& err);
bool IpInUse(const base::Error& err);
bool ProductMismatch(const base::Error& err);
bool ProjectProvisioning(const base::Error& err);
// The problem's `blockers` counts for a 409 project_not_empty.
std::optional<std::map<std::string, int64_t>> ProjectNotEmpty(const base::Error& err);

}  // namespace klclient
