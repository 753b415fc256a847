// Validators that name other attributes through path expressions, and the
// configuration-wide validators of resources, data sources and the provider.
#include "tfplugin/framework/validators.h"

namespace framework {

namespace {

// One resolved target of an expression: the path reached and the value found there.
struct Match {
  Path path;
  Value value;
};

// Finds the value an expression names in the configuration. A null or
// unknown parent counts as one match with that value. Returns false when the
// expression does not fit the configuration's type.
bool MatchExpression(const Expression& merged, const Value& config, Match* out) {
  auto resolved = merged.Resolve();
  // An expression that cannot be resolved is treated like one that does not fit.
  if (!resolved) return false;
  Value cur = config;
  Type t = config.type();
  Path at;
  bool stopped = false;  // reached a null or unknown parent: it is the match
  // The type walk continues through every step even after the value walk stops, so a misspelt
  // attribute beyond a null parent is still reported as not fitting. The match keeps the parent's
  // path and value: for "a.b" with a null, the result is path a with a's null value.
  for (const auto& s : resolved->steps()) {
    Type child;
    Path single;
    switch (s.kind) {
      case PathStep::Kind::kAttribute: {
        if (t.kind() != Type::Kind::kObject) return false;
        auto it = t.attributes().find(s.name);
        if (it == t.attributes().end()) return false;
        child = it->second;
        single = Path().AtName(s.name);
        break;
      }
      case PathStep::Kind::kIndex:
        if (t.kind() != Type::Kind::kList) return false;
        child = t.element();
        single = Path().AtListIndex(s.index);
        break;
      case PathStep::Kind::kKey:
        if (t.kind() != Type::Kind::kMap) return false;
        child = t.element();
        single = Path().AtMapKey(s.name);
        break;
      // Set-element steps never match, so any expression that uses one is reported as invalid.
      case PathStep::Kind::kSetValue: return false;
    }
    t = child;
    if (stopped) continue;
    if (!cur.IsKnown()) {
      stopped = true;
      continue;
    }
    cur = single.Walk(cur);
    // A null taken from a dynamically typed spot is retyped to the schema's child type, so callers
    // see a typed null.
    if (cur.type().IsDynamic() && cur.IsNull()) cur = Value::Null(child);
    at = s.kind == PathStep::Kind::kAttribute ? at.AtName(s.name)
         : s.kind == PathStep::Kind::kIndex   ? at.AtListIndex(s.index)
                                              : at.AtMapKey(s.name);
  }
  *out = Match{at, cur};
  return true;
}

Diagnostic InvalidExpression(const Path& p, const Expression& e) {
  return Diagnostic{Severity::kError, "Invalid Path Expression for Schema",
                    "The Terraform Provider unexpectedly provided a path expression that does not match the current "
                    "schema. This can happen if the path expression does not correctly follow the schema in structure "
                    "or types. Please report this to the provider developers.\n\nPath Expression: " +
                        e.String(),
                    p};
}

// Joins with commas and no spaces, as in "[a,b]", unlike the space-separated QuotedList.
std::string ExpressionList(const std::vector<Expression>& es) {
  std::string out = "[";
  for (size_t i = 0; i < es.size(); ++i) {
    if (i) out += ',';
    out += es[i].String();
  }
  return out + "]";
}

// The attribute's own expression, for messages.
Expression SelfExpression(const Path& p) { return Expression::MatchRelative().Merge(p); }

enum class Kind { kConflictsWith, kAlsoRequires, kExactlyOneOf, kAtLeastOneOf };

// Attribute-level validator for the four expression kinds. Expressions are merged with the path of
// the attribute carrying the validator, so one list can be attached to several attributes.
class PathValidator final : public Validator {
 public:
  PathValidator(Kind k, std::vector<Expression> es) : kind_(k), expressions_(std::move(es)) {}

  std::string Description() const override {
    switch (kind_) {
      case Kind::kConflictsWith:
        return "Ensure that if an attribute is set, these are not set: " + ExpressionList(expressions_);
      case Kind::kAlsoRequires:
        return "Ensure that if an attribute is set, also these are set: " + ExpressionList(expressions_);
      case Kind::kExactlyOneOf:
        return "Ensure that one and only one attribute from this collection is set: " + ExpressionList(expressions_);
      case Kind::kAtLeastOneOf:
        return "Ensure that at least one attribute from this collection is set: " + ExpressionList(expressions_);
    }
    return "";
  }

  void Validate(const ValidatorRequest& req, ValidatorResponse& resp) const override {
    const Value& self = req.config_value;
    // Gates on the attribute's own value. ConflictsWith and AlsoRequires run only when it is
    // known. ExactlyOneOf also runs on null, counting zero, but not on unknown. AtLeastOneOf runs
    // only when it is null, since a set value already satisfies it.
    switch (kind_) {
      case Kind::kConflictsWith:
      case Kind::kAlsoRequires:
        if (!self.IsKnown()) return;
        break;
      case Kind::kExactlyOneOf:
        if (self.IsUnknown()) return;
        break;
      case Kind::kAtLeastOneOf:
        if (!self.IsNull()) return;
        break;
    }
    std::vector<Expression> merged;
    for (const auto& e : expressions_) merged.push_back(e.Merge(req.path));
    std::vector<Match> others;
    for (const auto& e : merged) {
      Match m;
      // One expression that does not fit the schema ends the whole check with a single error,
      // before any combination is judged.
      if (!MatchExpression(e, req.config, &m)) {
        resp.diagnostics.Append(InvalidExpression(req.path, e));
        return;
      }
      // An expression that resolves to this attribute itself is dropped, so listing it among its
      // own expressions does not count it twice.
      if (m.path == req.path) continue;
      others.push_back(m);
    }
    switch (kind_) {
      case Kind::kConflictsWith:
        for (const auto& m : others) {
          // An unknown other attribute ends the check, but errors already added for earlier
          // entries remain.
          if (m.value.IsUnknown()) return;
          if (!m.value.IsNull()) {
            resp.diagnostics.Append(InvalidAttributeCombination(req.path, "Attribute \"" + m.path.String() +
                                                                              "\" cannot be specified when \"" +
                                                                              req.path.String() + "\" is specified"));
          }
        }
        return;
      case Kind::kAlsoRequires:
        for (const auto& m : others) {
          if (m.value.IsUnknown()) return;
          if (m.value.IsNull()) {
            resp.diagnostics.Append(InvalidAttributeCombination(req.path, "Attribute \"" + m.path.String() +
                                                                              "\" must be specified when \"" +
                                                                              req.path.String() + "\" is specified"));
          }
        }
        return;
      case Kind::kExactlyOneOf: {
        // For example, this attribute set plus one other set gives count 2 and "2 attributes
        // specified when one (and only one) of [...] is required". With everything null, count
        // stays 0.
        int count = self.IsNull() ? 0 : 1;
        for (const auto& m : others) {
          if (m.value.IsUnknown()) return;
          if (!m.value.IsNull()) ++count;
        }
        if (count == 0) {
          resp.diagnostics.Append(InvalidAttributeCombination(
              req.path,
              "No attribute specified when one (and only one) of " + ExpressionList(merged) + " is required"));
        } else if (count > 1) {
          resp.diagnostics.Append(InvalidAttributeCombination(
              req.path, std::to_string(count) + " attributes specified when one (and only one) of " +
                            ExpressionList(merged) + " is required"));
        }
        return;
      }
      case Kind::kAtLeastOneOf: {
        for (const auto& m : others) {
          if (!m.value.IsNull()) return;
        }
        // The message lists the merged expressions plus this attribute's own path, added as
        // SelfExpression.
        std::vector<Expression> listed = merged;
        listed.push_back(SelfExpression(req.path));
        resp.diagnostics.Append(InvalidAttributeCombination(
            req.path, "At least one attribute out of " + ExpressionList(listed) + " must be specified"));
        return;
      }
    }
  }

 private:
  Kind kind_;
  std::vector<Expression> expressions_;
};

enum class ConfigKind { kConflicting, kRequiredTogether, kExactlyOneOf, kAtLeastOneOf };

// Configuration-wide counterpart. Expressions are used as given, not merged, and resolved against
// the raw configuration from the root, so an invalid one is reported at the empty path.
class ExpressionConfigValidator final : public ConfigValidator {
 public:
  ExpressionConfigValidator(ConfigKind k, std::vector<Expression> es) : kind_(k), expressions_(std::move(es)) {}

  std::string Description() const override {
    switch (kind_) {
      case ConfigKind::kConflicting:
        return "These attributes cannot be configured together: " + ExpressionList(expressions_);
      case ConfigKind::kRequiredTogether:
        return "These attributes must be configured together: " + ExpressionList(expressions_);
      case ConfigKind::kExactlyOneOf:
        return "Exactly one of these attributes must be configured: " + ExpressionList(expressions_);
      case ConfigKind::kAtLeastOneOf:
        return "At least one of these attributes must be configured: " + ExpressionList(expressions_);
    }
    return "";
  }

  void ValidateConfig(const base::Context&, const Data& config, Diagnostics& diags) const override {
    std::vector<Match> configured;
    bool unknown = false;
    for (const auto& e : expressions_) {
      Match m;
      if (!MatchExpression(e, config.Raw(), &m)) {
        diags.Append(InvalidExpression(Path(), e));
        return;
      }
      // Unknown values are neither configured nor null. Any one of them sets unknown, which holds
      // back the RequiredTogether check and the missing-attribute errors but not the too-many
      // errors.
      if (m.value.IsUnknown()) unknown = true;
      else if (!m.value.IsNull()) configured.push_back(m);
    }
    // The description doubles as the error detail. Combination errors are attached to the path of
    // the first configured match.
    const std::string text = Description();
    switch (kind_) {
      case ConfigKind::kConflicting:
        if (configured.size() > 1) diags.Append(InvalidAttributeCombination(configured[0].path, text));
        return;
      case ConfigKind::kRequiredTogether:
        // For example, [a, b, c] with a and b set and c null gives 2 of 3 configured and an error
        // at a's path. With nothing set there is no error.
        if (!configured.empty() && !unknown && configured.size() != expressions_.size()) {
          diags.Append(InvalidAttributeCombination(configured[0].path, text));
        }
        return;
      case ConfigKind::kExactlyOneOf:
        if (configured.size() > 1) {
          diags.Append(InvalidAttributeCombination(configured[0].path, text));
        } else if (configured.empty() && !unknown) {
          // With nothing configured there is no path to point at, so this error carries none.
          diags.AddError("Missing Attribute Configuration", text);
        }
        return;
      case ConfigKind::kAtLeastOneOf:
        if (configured.empty() && !unknown) diags.AddError("Missing Attribute Configuration", text);
        return;
    }
  }

 private:
  ConfigKind kind_;
  std::vector<Expression> expressions_;
};

}  // namespace

// Each factory wraps the expressions unchanged, and they are matched in the order given.
ValidatorPtr ConflictsWith(std::vector<Expression> es) {
  return std::make_shared<PathValidator>(Kind::kConflictsWith, std::move(es));
}
ValidatorPtr AlsoRequires(std::vector<Expression> es) {
  return std::make_shared<PathValidator>(Kind::kAlsoRequires, std::move(es));
}
ValidatorPtr ExactlyOneOf(std::vector<Expression> es) {
  return std::make_shared<PathValidator>(Kind::kExactlyOneOf, std::move(es));
}
ValidatorPtr AtLeastOneOf(std::vector<Expression> es) {
  return std::make_shared<PathValidator>(Kind::kAtLeastOneOf, std::move(es));
}

namespace configvalidator {
std::shared_ptr<const ConfigValidator> Conflicting(std::vector<Expression> es) {
  return std::make_shared<ExpressionConfigValidator>(ConfigKind::kConflicting, std::move(es));
}
std::shared_ptr<const ConfigValidator> RequiredTogether(std::vector<Expression> es) {
  return std::make_shared<ExpressionConfigValidator>(ConfigKind::kRequiredTogether, std::move(es));
}
std::shared_ptr<const ConfigValidator> ExactlyOneOf(std::vector<Expression> es) {
  return std::make_shared<ExpressionConfigValidator>(ConfigKind::kExactlyOneOf, std::move(es));
}
std::shared_ptr<const ConfigValidator> AtLeastOneOf(std::vector<Expression> es) {
  return std::make_shared<ExpressionConfigValidator>(ConfigKind::kAtLeastOneOf, std::move(es));
}
}  // namespace configvalidator

}  // namespace framework
