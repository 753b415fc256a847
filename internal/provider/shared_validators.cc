/*
 * Attribute validators that return early on an unknown config value and otherwise add at most one
 * attribute error at the request's path. Memory in whole gigabytes, a reserved label prefix, edge
 * white space and an optional pattern message are each checked by one small class. The size check
 * hands off to the framework's also-requires check only while gpu_package is null. Stateless
 * validators are handed out as one shared instance each. The size check and the pattern check are
 * built anew on each call because they carry the expressions, pattern and message given.
 */
#include "internal/provider/shared_validators.h"

#include "internal/provider/helpers.h"
#include "internal/provider/patterns.h"
#include "internal/provider/unicode.h"
#include "tfplugin/framework/validators.h"

namespace provider {

std::string wholeGigabytes::Description() const { return "a multiple of 1024 (a whole number of gigabytes)"; }

// The multiple-of-1024 rule and the wording of the detail come from wholeGigabytesProblem; this
// method only feeds it a known 64-bit value and reports what it returns.
void wholeGigabytes::Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const {
  if (!req.config_value.IsKnown()) return;
  // A number that is no 64-bit integer is refused by the framework's own read.
  const auto mb = req.config_value.AsNumber().ToInt64();
  // Returning quietly keeps such a value from getting a second error beside the framework's.
  if (!mb) return;
  if (auto problem = wholeGigabytesProblem(*mb)) {
    resp.diagnostics.AddAttributeError(req.path, "Memory is set in whole gigabytes", *problem);
  }
}

// others_ is declared before alsoRequires_ in the header, and members are set in declaration
// order, so AlsoRequires receives the moved-in vector; swapping the two fields would hand it a
// moved-from one.
sizeTogetherUnlessPackage::sizeTogetherUnlessPackage(std::vector<framework::Expression> others)
    : others_(std::move(others)), alsoRequires_(framework::AlsoRequires(others_)) {}

// Delegating keeps the text identical to the framework's own also-requires check.
std::string sizeTogetherUnlessPackage::Description() const { return alsoRequires_->Description(); }

void sizeTogetherUnlessPackage::Validate(const framework::ValidatorRequest& req,
                                         framework::ValidatorResponse& resp) const {
  // A package (configured, even if not known yet) sets the whole size.
  if (!framework::Path::Root("gpu_package").Walk(req.config).IsNull()) return;
  // Only with gpu_package null does the ordinary combination check run, on the same request.
  alsoRequires_->Validate(req, resp);
}

std::string noReservedTagPrefix::Description() const {
  return "does not start with qv- (the prefix is reserved for platform labels)";
}

void noReservedTagPrefix::Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const {
  if (!req.config_value.IsKnown()) return;
  const std::string& label = req.config_value.AsString();
  if (!hasReservedTagPrefix(label)) return;
  // For a sensitive value the label is dropped and the detail reads "The label starts with qv-.";
  // otherwise a space and the quoted label are inserted, e.g. "QV-Backup" as the user wrote it.
  const std::string quoted = req.sensitive ? std::string() : " " + GoQuote(label);
  resp.diagnostics.AddAttributeError(
      req.path, "The qv- prefix is reserved by the platform",
      "The label" + quoted +
          " starts with qv-. The platform sets such labels itself (for example, marking a server stopped for "
          "non-payment), does not show them and does not allow changing them.");
}

std::string noEdgeSpace::Description() const { return "without spaces at the edges"; }

void noEdgeSpace::Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const {
  if (!req.config_value.IsKnown()) return;
  const std::string& text = req.config_value.AsString();
  // Trimming shortens the text only if an end holds white space, so equal sizes mean nothing to
  // report; an empty string trims to itself and passes.
  if (TrimSpace(text).size() == text.size()) return;
  resp.diagnostics.AddAttributeError(req.path, "Spaces at the edges of the value",
                                     "The platform trims them silently, and the configuration would differ from "
                                     "the state on every run. Remove the spaces at the edges.");
}

ValidatorPtr wholeGigabytesValidator() {
  // The validator holds no state, so one instance, built on first use (a function-local static is
  // initialised once), serves every schema.
  static const ValidatorPtr v = std::make_shared<wholeGigabytes>();
  return v;
}
// Not cached, because each call carries its own expressions.
ValidatorPtr sizeTogetherUnlessPackageValidator(std::vector<framework::Expression> others) {
  return std::make_shared<sizeTogetherUnlessPackage>(std::move(others));
}
ValidatorPtr noReservedTagPrefixValidator() {
  static const ValidatorPtr v = std::make_shared<noReservedTagPrefix>();
  return v;
}
ValidatorPtr noEdgeSpaceValidator() {
  static const ValidatorPtr v = std::make_shared<noEdgeSpace>();
  return v;
}

namespace {

class patternValidator : public framework::Validator {
 public:
  patternValidator(const re2::RE2& re, std::string message) : re_(re), message_(std::move(message)) {}
  std::string Description() const override {
    // An empty message falls back to the framework's standard wording with the pattern text.
    return message_.empty() ? "value must match regular expression '" + re_.pattern() + "'" : message_;
  }
  void Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const override {
    if (!req.config_value.IsKnown()) return;
    const std::string& text = req.config_value.AsString();
    if (Matches(re_, text)) return;
    // The whole request, with its path and sensitive flag, goes to the framework's builder; the
    // tests check that a sensitive value stays out of the detail.
    resp.diagnostics.Append(framework::InvalidAttributeValueMatch(req, Description(), text));
  }

 private:
  const re2::RE2& re_;  // one of the package patterns, alive for the whole process
  std::string message_;
};

}  // namespace

// The pattern is held by reference, so it must outlive the validator; the patterns from patterns()
// are what the header expects here.
ValidatorPtr matchesPattern(const re2::RE2& pattern, std::string message) {
  return std::make_shared<patternValidator>(pattern, std::move(message));
}

}  // namespace provider
