#include "tfplugin/framework/timeouts.h"

#include <map>

#include "tfplugin/framework/validators.h"

namespace framework::timeouts {

namespace {

const char* kBaseDescription =
    "A string that can be [parsed as a duration](https://pkg.go.dev/time#ParseDuration) consisting of numbers and "
    "unit suffixes, such as \"30s\" or \"2h45m\". Valid time units are \"s\" (seconds), \"m\" (minutes), \"h\" "
    "(hours).";

// Go's quoting in time errors: backslash before " and \, every control or
// non-ASCII byte as \x with two lower-case hex digits.

std::map<std::string, Attribute> InnerAttributes(Opts o) {
  std::map<std::string, Attribute> attrs;
  auto make = [](std::string description) {
    return StringAttribute().Optional().Description(std::move(description)).Validators({DurationValidator()});
  };
  if (o.create) attrs["create"] = make(kBaseDescription);
  if (o.read) {
    attrs["read"] = make(std::string(kBaseDescription) +
                         " Read operations occur during any refresh or planning operation when refresh is enabled.");
  }
  if (o.update) attrs["update"] = make(kBaseDescription);
  if (o.remove) {
    attrs["delete"] = make(std::string(kBaseDescription) +
                           " Setting a timeout for a Delete operation is only applicable if changes are saved into "
                           "state before the destroy operation occurs.");
  }
  return attrs;
}

base::Duration Get(const Value& timeouts, const char* name, base::Duration def, Diagnostics& diags) {
  if (!timeouts.IsKnown()) return def;
  auto it = timeouts.Members().find(name);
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

NestedBlock Block(Opts opts) {
  framework::Block b;
  b.attributes = InnerAttributes(opts);
  return SingleNestedBlock(std::move(b));
}
NestedBlock BlockAll() { return Block(Opts{true, true, true, true}); }

Attribute Attributes(Opts opts) { return SingleNestedAttribute(InnerAttributes(opts)).Optional(); }
Attribute AttributesAll() { return Attributes(Opts{true, true, true, true}); }

std::shared_ptr<const Validator> DurationValidator() {
  static const auto v =
      ValidatorFunc("string must be a valid time duration", [](const ValidatorRequest& req, ValidatorResponse& resp) {
        const Value& v = req.config_value;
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

base::Duration Create(const Value& t, base::Duration def, Diagnostics& d) { return Get(t, "create", def, d); }
base::Duration Read(const Value& t, base::Duration def, Diagnostics& d) { return Get(t, "read", def, d); }
base::Duration Update(const Value& t, base::Duration def, Diagnostics& d) { return Get(t, "update", def, d); }
base::Duration Delete(const Value& t, base::Duration def, Diagnostics& d) { return Get(t, "delete", def, d); }

NestedBlock Block(const Defaults& d) {
  return Block(Opts{d.create.IsSet(), d.read.IsSet(), d.update.IsSet(), d.remove.IsSet()});
}

std::optional<base::Duration> Limit(const Value& timeouts, const Defaults& defaults, Operation op, Diagnostics& diags) {
  const Default byDefault = defaults.Of(op);
  if (!byDefault.IsSet()) return std::nullopt;
  static constexpr const char* kNames[] = {"create", "read", "update", "delete"};
  return Get(timeouts, kNames[static_cast<int>(op)], std::chrono::seconds(byDefault.seconds), diags);
}

}  // namespace framework::timeouts
