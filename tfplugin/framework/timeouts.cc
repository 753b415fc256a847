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
std::string GoTimeQuote(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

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
  base::Duration d;
  std::string err;
  if (!ParseGoDuration(it->second.AsString(), &d, &err)) {
    diags.AddError("Timeout Cannot Be Parsed", "timeout for \"" + std::string(name) + "\" cannot be parsed, " + err);
    return def;
  }
  return d;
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
  static const auto v = ValidatorFunc(
      "string must be a valid time duration", [](const ValidatorRequest& req, ValidatorResponse& resp) {
        const Value& v = req.config_value;
        if (!v.IsKnown() || v.type().kind() != Type::Kind::kString) return;
        base::Duration d;
        std::string err;
        if (ParseGoDuration(v.AsString(), &d, &err)) return;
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

bool ParseGoDuration(std::string_view text, base::Duration* out, std::string* err) {
  static const std::map<std::string, uint64_t, std::less<>> units = {
      {"ns", 1ULL},
      {"us", 1000ULL},
      {"\xC2\xB5s", 1000ULL},  // U+00B5 micro sign
      {"\xCE\xBCs", 1000ULL},  // U+03BC Greek mu
      {"ms", 1000000ULL},
      {"s", 1000000000ULL},
      {"m", 60ULL * 1000000000ULL},
      {"h", 3600ULL * 1000000000ULL},
  };
  const std::string invalid = "time: invalid duration " + GoTimeQuote(text);
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    *out = base::Duration(0);
    return true;
  }
  if (s.empty()) {
    *err = invalid;
    return false;
  }
  constexpr uint64_t kLimit = 1ULL << 63;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) {
      *err = invalid;
      return false;
    }
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (v > kLimit / 10) {
        *err = invalid;
        return false;
      }
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) {
        *err = invalid;
        return false;
      }
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) {
      *err = invalid;
      return false;
    }
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    if (u == 0) {
      *err = "time: missing unit in duration " + GoTimeQuote(text);
      return false;
    }
    std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    auto it = units.find(unit_text);
    if (it == units.end()) {
      *err = "time: unknown unit " + GoTimeQuote(unit_text) + " in duration " + GoTimeQuote(text);
      return false;
    }
    uint64_t unit = it->second;
    if (v > kLimit / unit) {
      *err = invalid;
      return false;
    }
    v *= unit;
    if (f > 0) {
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) {
        *err = invalid;
        return false;
      }
    }
    total += v;
    if (total > kLimit) {
      *err = invalid;
      return false;
    }
  }
  if (neg) {
    *out = base::Duration(total == kLimit ? INT64_MIN : -static_cast<int64_t>(total));
    return true;
  }
  if (total > kLimit - 1) {
    *err = invalid;
    return false;
  }
  *out = base::Duration(static_cast<int64_t>(total));
  return true;
}

}  // namespace framework::timeouts
