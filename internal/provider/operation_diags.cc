#include "internal/provider/operation_diags.h"

#include <string>
#include <utility>

#include "internal/klclient/problem.h"

namespace provider {

void explainInterrupt(const base::Context& ctx, framework::Diagnostics& diags) {
  const base::Error err = ctx.Err();
  // A deadline is the operation's own time-out and is reported as it is.
  if (err.ok() || !err.Is(base::Cancelled())) return;
  if (!diags.HasError()) return;
  framework::Diagnostics rewritten;
  for (const auto& d : diags) {
    if (d.severity != framework::Severity::kError) {
      rewritten.Append(d);
      continue;
    }
    framework::Diagnostic e;
    e.severity = framework::Severity::kError;
    e.summary = "Terraform was interrupted before the platform finished";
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
  diags.AddError(summary, err.Message());
}

void failureByCode(framework::Diagnostics& diags, const base::Error& err, std::span<const FailureText> texts,
                   const std::string& fallback) {
  const std::string code = klclient::ErrorCode(err);
  for (const auto& t : texts) {
    if (code == t.code) {
      diags.AddError(t.summary, t.detail + err.Message());
      return;
    }
  }
  diags.AddError(fallback, err.Message());
}

}  // namespace provider
