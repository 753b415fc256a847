// The diagnostics every operation may end with: the rewrite of errors after
// a stop request, and the error for a project that has become unavailable.
#pragma once

#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "tfplugin/framework/diagnostics.h"

namespace provider {

// After a stop request (a cancelled context, never a deadline) rewrites every
// error as "Terraform was interrupted before the platform finished", keeping
// warnings and dropping duplicates. Does nothing without errors.
void explainInterrupt(const base::Context& ctx, framework::Diagnostics& diags);

// The error for a 404 with the plain code not_found: the whole project is
// unavailable (or the token belongs to another product). The caller keeps
// the resource in state.
void serviceGoneDiag(framework::Diagnostics& diags, const base::Error& err);

// The error of a failed call whose plain not_found is the project's own: that
// one reports the project unavailable (serviceGoneDiag), any other failure
// is `summary` with the platform's text.
void callFailedDiag(framework::Diagnostics& diags, const base::Error& err, const std::string& summary);

// A line of a type's table of failure texts: the API code, the summary, and
// the detail that goes before the platform's text.
struct FailureText {
  const char* code;
  const char* summary;
  const char* detail;
};

// Reports a failed call with the line of `texts` for its code, or as
// `fallback` with the platform's text when no line has it.
void failureByCode(framework::Diagnostics& diags, const base::Error& err, std::span<const FailureText> texts,
                   const std::string& fallback);

}  // namespace provider
