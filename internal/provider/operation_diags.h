// The diagnostics every operation may end with: the rewrite of errors after
// a stop request, the error for a project that has become unavailable, and
// the texts of failed calls chosen by their API code.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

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

// A few API codes that one line of a table, or one decision, treats alike.
// Written as one code ("disk_locked") or a brace list of up to four.
class ApiCodes {
 public:
  template <class... Codes>
    requires(sizeof...(Codes) >= 1 && sizeof...(Codes) <= 4)
  constexpr ApiCodes(Codes... codes) : codes_{std::string_view(codes)...} {}  // NOLINT: implicit, reads as the code

  // Whether `code` is one of them.
  bool has(std::string_view code) const;
  // Whether the failure `err` carries one of them.
  bool has(const base::Error& err) const;

 private:
  std::array<std::string_view, 4> codes_{};
};

// A line of a type's table of failure texts: the API codes, the summary, and
// the detail that goes before the platform's text. A summary or detail may
// hold values known only at run time as "{name}" (see FailureArg).
struct FailureText {
  ApiCodes codes;
  const char* summary;
  const char* detail;
};

// A value filled into a table's texts wherever they say "{name}". Braces
// that name no argument are left as they are (API paths such as
// "/v1/servers/{id}" stay literal).
struct FailureArg {
  std::string_view name;
  std::string value;
};

// Reports a failed call with the line of `texts` for its code, or as
// `fallback` with the platform's text when no line has it.
void failureByCode(framework::Diagnostics& diags, const base::Error& err, std::span<const FailureText> texts,
                   const std::string& fallback, std::initializer_list<FailureArg> args = {});

// Reports a failed call with the line of `texts` for its code and returns
// true; returns false and reports nothing when no line has it, for a caller
// that has more to try (another table, a read-back) before its fallback.
bool failureByKnownCode(framework::Diagnostics& diags, const base::Error& err, std::span<const FailureText> texts,
                        std::initializer_list<FailureArg> args = {});

}  // namespace provider
