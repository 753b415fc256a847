/*
 * Builds the timeouts block and reads time-outs from it. The block gets one optional string
 * attribute for each operation that has a positive default. Every attribute shares one duration
 * validator, which reports strings that do not parse at validation time. Limit takes an
 * operation's default and looks up the written value by operation name. When the block or value is
 * absent or unknown it falls back to the default; when the value fails to parse it adds an error
 * and still returns the default.
 */
#include "tfplugin/framework/timeouts.h"

#include <map>

#include "tfplugin/framework/validators.h"

namespace framework::timeouts {

namespace {

const char* kBaseDescription =
    "A string that can be [parsed as a duration](https://pkg.go.dev/time#ParseDuration) consisting of numbers and "
    "unit suffixes, such as \"30s\" or \"2h45m\". Valid time units are \"s\" (seconds), \"m\" (minutes), \"h\" "
    "(hours).";

// Only operations with a positive default get an attribute, so every time-out a user can write
// bounds something. The remove default appears under the name "delete".
std::map<std::string, Attribute> InnerAttributes(const Defaults& d) {
  std::map<std::string, Attribute> attrs;
  auto make = [](std::string description) {
    return StringAttribute().Optional().Description(std::move(description)).Validators({DurationValidator()});
  };
  if (d.create.IsSet()) attrs["create"] = make(kBaseDescription);
  if (d.read.IsSet()) {
    attrs["read"] = make(std::string(kBaseDescription) +
                         " Read operations occur during any refresh or planning operation when refresh is enabled.");
  }
  if (d.update.IsSet()) attrs["update"] = make(kBaseDescription);
  if (d.remove.IsSet()) {
    attrs["delete"] = make(std::string(kBaseDescription) +
                           " Setting a timeout for a Delete operation is only applicable if changes are saved into "
                           "state before the destroy operation occurs.");
  }
  return attrs;
}

base::Duration Get(const Value& timeouts, const char* name, base::Duration def, Diagnostics& diags) {
  // A null or unknown block leaves every operation at its default.
  if (!timeouts.IsKnown()) return def;
  auto it = timeouts.Members().find(name);
  // A missing attribute, or one that is null or still unknown, also gives the default.
  if (it == timeouts.Members().end() || !it->second.IsKnown()) return def;
  base::Result<base::Duration> d = base::ParseDuration(it->second.AsString());
  if (!d.ok()) {
    diags.AddError("Timeout Cannot Be Parsed",
                   "timeout for \"" + std::string(name) + "\" cannot be parsed, " + d.error().Message());
    return def;
  }
  return *d;
}

}  // namespace

std::shared_ptr<const Validator> DurationValidator() {
  // A function-local static, built once and shared by every inner attribute of every timeouts
  // block.
  static const auto v =
      ValidatorFunc("string must be a valid time duration", [](const ValidatorRequest& req, ValidatorResponse& resp) {
        const Value& v = req.config_value;
        // Unknown, null and non-string values are left for other checks, so only a known string is
        // parsed.
        if (!v.IsKnown() || v.type().kind() != Type::Kind::kString) return;
        if (base::ParseDuration(v.AsString()).ok()) return;
        resp.diagnostics.AddAttributeError(
            req.path, "Invalid Attribute Value Time Duration",
            GoQuote(v.AsString()) +
                " must be a string containing a sequence of decimal numbers, each with optional fraction and a unit "
                "suffix, such as \"300ms\", \"-1.5h\" or \"2h45m\". Valid time units are \"ns\", \"us\" (or \"µs\"), "
                "\"ms\", \"s\", \"m\", \"h\".");
      });
  return v;
}

namespace internal {

NestedBlock Block(const Defaults& defaults) {
  framework::Block b;
  b.attributes = InnerAttributes(defaults);
  return SingleNestedBlock(std::move(b));
}

std::optional<base::Duration> Limit(const Value& timeouts, const Defaults& defaults, Operation op, Diagnostics& diags) {
  const Default byDefault = defaults.Of(op);
  // No default means the operation is unbounded, and the block is not read at all.
  if (!byDefault.IsSet()) return std::nullopt;
  // Indexed by the Operation enum's order, kCreate through kDelete, so this array must follow that
  // order.
  static constexpr const char* kNames[] = {"create", "read", "update", "delete"};
  // The default's whole seconds become the fallback duration; for example, 20 minutes is 1200
  // seconds.
  return Get(timeouts, kNames[static_cast<int>(op)], std::chrono::seconds(byDefault.seconds), diags);
}

}  // namespace internal

}  // namespace framework::timeouts
