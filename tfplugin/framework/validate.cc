// Schema validation of a configuration: flag checks, typed reads, attribute
// and block validators, deprecation warnings.
#include "tfplugin/framework/engine.h"

namespace framework {

namespace {

// Appended to each of the three schema-definition errors in ValidateAttribute. The leading space
// separates it from the sentence before it.
constexpr const char* kImplementationBug =
    " This is always a problem with the provider and should be reported to the provider developer.";

// Holds the state shared by one whole validation pass. Every recursive call receives the same
// Walk, so all diagnostics land in one Diagnostics. Each validator also sees the full
// configuration as req.config, which the path-expression validators search for other attributes.
// The reference members tie a Walk to the arguments of ValidateAgainstSchema.
struct Walk {
  base::Context ctx;
  const Value& config;
  const ClientCapabilities& caps;
  // When false, the WriteOnly client-capability check in ValidateAttribute is skipped entirely.
  bool check_write_only;
  Diagnostics& diags;
};

// Each validator gets a fresh response, and its diagnostics are appended in list order. A
// validator that reports errors does not stop the ones after it.
void RunValidators(Walk& w, const ValidatorList& validators, const Path& p, const Value& v, bool sensitive) {
  for (const auto& val : validators) {
    ValidatorRequest req{w.ctx, p, v, w.config, sensitive};
    ValidatorResponse resp;
    val->Validate(req, resp);
    w.diags.Append(resp.diagnostics);
  }
}

// Forward declaration, because nested attribute objects and attributes recurse into each other.
void ValidateNestedObject(Walk& w, const Path& p, const NestedAttributeObject& obj, const Value& v, bool sensitive);

// Checks one attribute, then descends into its nested attributes. Schema-definition errors return
// at once, but configuration errors do not, so a required-but-null value still reaches the
// validators.
void ValidateAttribute(Walk& w, const Path& p, const Attribute& a, const Value& v, bool sensitive) {
  if (!a.required && !a.optional && !a.computed) {
    w.diags.AddAttributeError(
        p, "Invalid Attribute Definition",
        std::string("Attribute missing Required, Optional, or Computed definition.") + kImplementationBug);
    return;
  }
  // Rejects both set and both unset. A WriteOnly attribute with only Computed passes the first
  // check but stops here, because Required and Optional are both false. The Computed-specific
  // message below is therefore only reached when exactly one of Required or Optional is also set.
  if (a.write_only && a.required == a.optional) {
    w.diags.AddAttributeError(
        p, "Invalid Attribute Definition",
        std::string("WriteOnly Attributes must be set with only one of Required or Optional.") + kImplementationBug);
    return;
  }
  if (a.write_only && a.computed) {
    w.diags.AddAttributeError(p, "Invalid Attribute Definition",
                              std::string("WriteOnly Attributes cannot be set with Computed.") + kImplementationBug);
    return;
  }
  // Computed with neither Required nor Optional makes the attribute read-only, so any non-null
  // configuration value is an error.
  if (a.computed && !a.optional && !a.required && !v.IsNull()) {
    w.diags.AddAttributeError(
        p, "Invalid Configuration for Read-Only Attribute",
        "Cannot set value for this attribute as the provider has marked it as read-only. Remove the configuration "
        "line setting the value.\n\nRefer to the provider documentation or contact the provider developers for "
        "additional information about configurable and read-only attributes that are supported.");
  }
  if (a.required && v.IsNull()) {
    w.diags.AddAttributeError(
        p, "Missing Configuration for Required Attribute",
        "Must set a configuration value for the " + p.String(sensitive) +
            " attribute as the provider has marked it as required.\n\nRefer to the provider documentation or contact "
            "the provider developers for additional information about configurable attributes that are required.");
  }
  // Applies only with check_write_only on and client capabilities that do not allow write-only
  // attributes.
  if (a.write_only && w.check_write_only && !w.caps.write_only_attributes_allowed && !v.IsNull()) {
    w.diags.AddAttributeError(p, "WriteOnly Attribute Not Allowed",
                              "The resource contains a non-null value for WriteOnly attribute " + p.String(sensitive) +
                                  ". Write-only attributes are only supported in Terraform 1.11 and later.");
  }
  // Acts as a typed Int64 read. A non-integral number such as 1.5, or one outside the int64 range,
  // ends the attribute here, so its validators never see such a value; AsInt64 in the validators
  // relies on this.
  if (a.number_kind == NumberKind::kInt64 && v.IsKnown() && v.type().kind() == Type::Kind::kNumber) {
    const Number& n = v.AsNumber();
    std::string problem;
    if (!n.IsIntegral()) problem = "Value " + n.Text() + " is not an integer.";
    else if (!n.ToInt64()) problem = "Value " + n.Text() + " cannot be represented as a 64-bit integer.";
    if (!problem.empty()) {
      w.diags.AddAttributeError(p, "Configuration Read Error",
                                "An unexpected error was encountered trying to convert an attribute value from the "
                                "configuration. This is always an error in the provider. Please report the following "
                                "to the provider developer:\n\nError: " +
                                    problem);
      return;
    }
  }
  // Sensitivity only accumulates downward. Once an ancestor or this attribute is Sensitive or
  // WriteOnly, every validator and nested attribute below receives true, which makes messages
  // leave out the value.
  bool secret = sensitive || a.sensitive || a.write_only;
  RunValidators(w, a.validators, p, v, secret);
  // Only a single nested object needs a known value before descending; list, set and map modes
  // iterate whatever Elements or Members return. Element paths are p[i] for lists, the element
  // value itself for sets, and the map key for maps.
  if (a.IsNested() && a.nested) {
    switch (a.nesting) {
      case NestingMode::kSingle:
        if (v.IsKnown()) ValidateNestedObject(w, p, *a.nested, v, secret);
        break;
      case NestingMode::kList: {
        int64_t i = 0;
        for (const auto& e : v.Elements()) ValidateNestedObject(w, p.AtListIndex(i++), *a.nested, e, secret);
        break;
      }
      case NestingMode::kSet:
        for (const auto& e : v.Elements()) ValidateNestedObject(w, p.AtSetValue(e), *a.nested, e, secret);
        break;
      case NestingMode::kMap:
        for (const auto& [k, e] : v.Members()) ValidateNestedObject(w, p.AtMapKey(k), *a.nested, e, secret);
        break;
      case NestingMode::kNone: break;
    }
  }
  // Emitted after the validators and nested checks, and only for a known value, so an unset
  // deprecated attribute produces no warning.
  if (!a.deprecation_message.empty() && v.IsKnown()) {
    w.diags.AddAttributeWarning(p, "Attribute Deprecated", a.deprecation_message);
  }
}

// Object-level validators run at the object's own path before each attribute is checked against
// v.Attr(name).
void ValidateNestedObject(Walk& w, const Path& p, const NestedAttributeObject& obj, const Value& v, bool sensitive) {
  RunValidators(w, obj.validators, p, v, sensitive);
  for (const auto& [name, a] : obj.attributes) ValidateAttribute(w, p.AtName(name), a, v.Attr(name), sensitive);
}

void ValidateBlockObject(Walk& w, const Path& p, const Block& b, const Value& v, bool validators);

// Validators of a block always get sensitive=false. Map and other nesting modes are not descended.
// Without a block definition, neither the contents nor the deprecation warning are checked.
void ValidateNestedBlock(Walk& w, const Path& p, const NestedBlock& nb, const Value& v) {
  RunValidators(w, nb.validators, p, v, false);
  if (!nb.block) return;
  switch (nb.nesting) {
    // Unlike a single nested attribute, a single block is descended even when its value is not
    // known.
    case NestingMode::kSingle: ValidateBlockObject(w, p, *nb.block, v, true); break;
    case NestingMode::kList: {
      int64_t i = 0;
      for (const auto& e : v.Elements()) ValidateBlockObject(w, p.AtListIndex(i++), *nb.block, e, true);
      break;
    }
    case NestingMode::kSet:
      for (const auto& e : v.Elements()) ValidateBlockObject(w, p.AtSetValue(e), *nb.block, e, true);
      break;
    default: break;
  }
  if (!nb.block->deprecation_message.empty() && v.IsKnown()) {
    w.diags.AddAttributeWarning(p, "Block Deprecated", nb.block->deprecation_message);
  }
}

// The validators flag is false only for the root call, so the root block's own validators are not
// run here. Attributes inside blocks start with sensitive=false, so sensitivity does not pass
// through block boundaries.
void ValidateBlockObject(Walk& w, const Path& p, const Block& b, const Value& v, bool validators) {
  if (validators) RunValidators(w, b.validators, p, v, false);
  for (const auto& [name, a] : b.attributes) ValidateAttribute(w, p.AtName(name), a, v.Attr(name), false);
  for (const auto& [name, nb] : b.blocks) ValidateNestedBlock(w, p.AtName(name), nb, v.Attr(name));
}

}  // namespace

// Entry point that walks the whole configuration from the root block with an empty path, appending
// every finding to diags.
void ValidateAgainstSchema(const base::Context& ctx, const Value& config, const Block& b,
                           const ClientCapabilities& caps, bool check_write_only, Diagnostics& diags) {
  Walk w{ctx, config, caps, check_write_only, diags};
  ValidateBlockObject(w, Path(), b, config, false);
}

}  // namespace framework
