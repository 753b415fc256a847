// The diagnostics every operation may end with: the rewrite of errors after
// a stop request, the error for a project that has become unavailable, and
// the texts of failed calls chosen by their API code.
#pragma once

#include <array>
#include <cstddef>
#include <ranges>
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

namespace failure_text {

// The API path parameters that failure texts print as written, braces and
// all ("DELETE /v1/projects/{id}/tokens/{token_id}"). No table fills them.
inline constexpr std::string_view kPathParameters[] = {"id", "token_id"};

constexpr bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first word in braces in `text` that is neither one of `fills` nor in
// kPathParameters, or a brace followed by a word that it does not close
// ("{server" or "{server)"); empty when there is none. Other braces (JSON
// such as {"ips": []}) are no words and pass.
constexpr std::string_view strayBraceWord(std::string_view text, std::span<const std::string_view> fills) {
  for (size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    size_t end = open + 1;
    while (end < text.size() && isWordChar(text[end])) ++end;
    if (end == open + 1) continue;
    if (end == text.size() || text[end] != '}') return text.substr(open, end - open);
    const std::string_view word = text.substr(open + 1, end - open - 1);
    bool known = false;
    for (std::string_view name : fills) known = known || name == word;
    for (std::string_view name : kPathParameters) known = known || name == word;
    if (!known) return text.substr(open, end - open + 1);
  }
  return {};
}

// Called only where a table or a call breaks a rule above, at compile time:
// never defined, so the compiler names the rule in its error.
void aFillNameIsEmptyOrNotAWord();
void aTableFillsAnApiPathParameter();
void aBraceWordIsNeitherFilledByTheTableNorAnApiPathParameter();
void theValuesNameTheTablesFillsInItsOrder();
void everyNameTheTableFillsTakesAValue();

// One name's value, as the filler reads it.
struct Fill {
  std::string_view name;
  std::string_view value;
};

// Adds the error of `err` with `summary` and `detail` (the platform's text
// after it), every "{name}" of `fills` replaced by its value and every other
// brace left as written.
void addFilled(framework::Diagnostics& diags, const base::Error& err, std::string_view summary, std::string_view detail,
               std::span<const Fill> fills);

}  // namespace failure_text

// A name that a table of failure texts fills, written as a template
// argument: FailureText<"server", "kind">.
template <size_t N>
struct FillName {
  consteval FillName(const char (&name)[N]) {  // NOLINT: implicit, reads as the name
    for (size_t i = 0; i < N; ++i) chars[i] = name[i];
    bool word = N > 1;
    for (size_t i = 0; i + 1 < N; ++i) word = word && failure_text::isWordChar(chars[i]);
    if (!word) failure_text::aFillNameIsEmptyOrNotAWord();
  }
  constexpr std::string_view view() const { return {chars, N - 1}; }

  char chars[N]{};
};

template <FillName... Names>
struct FailureArgs;

// A line of a type's table of failure texts: the API codes, the summary, and
// the detail that goes before the platform's text. A summary or detail holds
// a value known only at run time as "{name}", for the `Names` of its type,
// which the caller fills (FailureArgs). Any other word in braces must be one
// of failure_text::kPathParameters, printed as written (the "{id}" of
// "GET /v1/servers/{id}/router/networks"): a misspelled placeholder, or one
// the table does not fill, does not compile.
template <FillName... Names>
struct FailureText {
  using Args = FailureArgs<Names...>;

  consteval FailureText(ApiCodes codes, const char* summary, const char* detail)
      : codes(codes), summary(summary), detail(detail) {
    const std::array<std::string_view, sizeof...(Names)> fills{Names.view()...};
    for (std::string_view fill : fills) {
      for (std::string_view path : failure_text::kPathParameters) {
        if (fill == path) failure_text::aTableFillsAnApiPathParameter();
      }
    }
    if (!failure_text::strayBraceWord(summary, fills).empty() || !failure_text::strayBraceWord(detail, fills).empty()) {
      failure_text::aBraceWordIsNeitherFilledByTheTableNorAnApiPathParameter();
    }
  }

  ApiCodes codes;
  const char* summary;
  const char* detail;
};

// The value of one name a table fills, written {"server", value}: the name
// must be the table's own.
template <FillName Name>
struct FailureArg {
  struct Named {
    // Reached when a call gives no value for this name: it left the name
    // out, or gave no values at all.
    consteval Named() { failure_text::everyNameTheTableFillsTakesAValue(); }
    consteval Named(const char* name) {  // NOLINT: implicit, reads as the name
      if (std::string_view(name) != Name.view()) failure_text::theValuesNameTheTablesFillsInItsOrder();
    }
  };
  Named name;
  std::string value;
};

// The values of every name a table fills, in the order of its type:
// {{"server", id}, {"kind", kind}} for FailureText<"server", "kind">. A name
// left out, added, misspelled or out of order does not compile.
template <FillName... Names>
struct FailureArgs : FailureArg<Names>... {
  std::array<failure_text::Fill, sizeof...(Names)> fills() const {
    return {failure_text::Fill{Names.view(), static_cast<const FailureArg<Names>&>(*this).value}...};
  }
};

// Reports a failed call with the line of `texts` (an array or span of
// FailureText) for its code and returns true; returns false and reports
// nothing when no line has it, for a caller that has more to try (another
// table, a read-back) before its fallback.
template <class Texts, class Line = std::ranges::range_value_t<Texts>>
bool failureByKnownCode(framework::Diagnostics& diags, const base::Error& err, const Texts& texts,
                        const typename Line::Args& args = {}) {
  for (const Line& line : texts) {
    if (line.codes.has(err)) {
      failure_text::addFilled(diags, err, line.summary, line.detail, args.fills());
      return true;
    }
  }
  return false;
}

// Reports a failed call with the line of `texts` for its code, or as
// `fallback` with the platform's text when no line has it.
template <class Texts, class Line = std::ranges::range_value_t<Texts>>
void failureByCode(framework::Diagnostics& diags, const base::Error& err, const Texts& texts,
                   const std::string& fallback, const typename Line::Args& args = {}) {
  if (!failureByKnownCode(diags, err, texts, args)) diags.AddError(fallback, err.Message());
}

}  // namespace provider
