/*
 * Turns failed platform calls into Terraform diagnostics. explainInterrupt swaps each error for an
 * interruption notice once the context was cancelled. callFailedDiag hands a not_found failure to
 * serviceGoneDiag. The failure_text filler puts run-time values into a table line's "{name}" slots
 * before the platform's message.
 */
#include "internal/provider/operation_diags.h"

#include <string>
#include <string_view>
#include <utility>

#include "internal/klclient/problem.h"

namespace provider {

void explainInterrupt(const base::Context& ctx, framework::Diagnostics& diags) {
  const base::Error err = ctx.Err();
  // A deadline is the operation's own time-out and is reported as it is.
  if (err.ok() || !err.Is(base::Cancelled())) return;
  // A stop with only warnings, or with nothing, leaves the list as it is.
  if (!diags.HasError()) return;
  // A fresh list keeps warnings and rewritten errors in their original order; each new error is
  // built without the old attribute path.
  framework::Diagnostics rewritten;
  for (const auto& d : diags) {
    if (d.severity != framework::Severity::kError) {
      rewritten.Append(d);
      continue;
    }
    framework::Diagnostic e;
    e.severity = framework::Severity::kError;
    e.summary = "Terraform was interrupted before the platform finished";
    // The old summary and detail follow "Interrupted step: ", e.g. "Could not add the SSH
    // key\nfirst", so the failed step is still named.
    e.detail =
        "The run was stopped (Ctrl-C or a stop signal) while the provider was waiting for the platform - this is "
        "not a platform failure. Whatever the platform had already accepted it finishes on its own.\nRun terraform "
        "plan when you are ready: it reads the real state and shows what is left to do.\n\nInterrupted step: " +
        d.summary + "\n" + d.detail;
    rewritten.Append(std::move(e));
  }
  diags = std::move(rewritten);
}

void serviceGoneDiag(framework::Diagnostics& diags, const base::Error& err) {
  // Tried first, so a token of another product is not reported as a closed project.
  if (klclient::ProductMismatch(err)) {
    diags.AddError("The token belongs to a project of another product",
                   "Resources are NOT removed from state: the platform did not report them gone, it refused the "
                   "token of this provider configuration for them.\n\n" +
                       err.Message());
    return;
  }
  diags.AddError("The project is unavailable",
                 "The platform reports the whole project as not found, rather than this resource. This happens when "
                 "the project is closed, cancelled or flagged as fraudulent, and also when the token was issued for "
                 "a different project.\n\nResources are NOT removed from state: they may still be alive, and losing "
                 "their record is more dangerous than stopping.\n\n" +
                     err.Message());
}

void callFailedDiag(framework::Diagnostics& diags, const base::Error& err, const std::string& summary) {
  if (klclient::Gone(err, "not_found")) {
    serviceGoneDiag(diags, err);
    return;
  }
  // Any other failure, including one with no API code, keeps `summary` with the platform's
  // message.
  diags.AddError(summary, err.Message());
}

bool ApiCodes::has(std::string_view code) const {
  for (std::string_view c : codes_) {
    // Unused slots of codes_ hold empty views; skipping empty entries means an empty code never
    // matches.
    if (!c.empty() && c == code) return true;
  }
  return false;
}

bool ApiCodes::has(const base::Error& err) const { return has(klclient::ErrorCode(err)); }

namespace {

// `text` with every "{name}" of `fills` replaced by its value, in one pass:
// a value is never searched again.
std::string filled(std::string_view text, std::span<const failure_text::Fill> fills) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '{') {
      for (const auto& f : fills) {
        const std::string_view rest = text.substr(i + 1);
        // The size check keeps rest[f.name.size()] in range. With server=7, "{server} x" becomes
        // "7 x": i jumps 8 characters past the placeholder, so the value is never searched.
        if (rest.size() > f.name.size() && rest.starts_with(f.name) && rest[f.name.size()] == '}') {
          out += f.value;
          i += f.name.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace

void failure_text::addFilled(framework::Diagnostics& diags, const base::Error& err, std::string_view summary,
                             std::string_view detail, std::span<const Fill> fills) {
  // The platform's message is appended after filling, so braces in it are never replaced.
  diags.AddError(filled(summary, fills), filled(detail, fills) + err.Message());
}

}  // namespace provider
