// Standard value validators: strings, numbers, lists and sets.
#include "tfplugin/framework/validators.h"

#include <re2/re2.h>

#include <cmath>
#include <cstdio>

namespace framework {

namespace {

// Adapter that lets any function act as a Validator. Every validator in this file is built through
// it via ValidatorFunc.
class FuncValidator final : public Validator {
 public:
  FuncValidator(std::string d, std::function<void(const ValidatorRequest&, ValidatorResponse&)> fn)
      : description_(std::move(d)), fn_(std::move(fn)) {}
  std::string Description() const override { return description_; }
  void Validate(const ValidatorRequest& req, ValidatorResponse& resp) const override { fn_(req, resp); }

 private:
  std::string description_;
  std::function<void(const ValidatorRequest&, ValidatorResponse&)> fn_;
};

// Common layout of the three "Invalid Attribute Value" messages. For example, path port,
// description "value must be at least 1" and got "0" give "Attribute port value must be at least
// 1, got: 0". When req.sensitive is set, the text ends after the description so the value is never
// shown.
Diagnostic Shaped(const ValidatorRequest& req, const char* summary, const std::string& description,
                  const std::string& got) {
  std::string detail = "Attribute " + req.path.String(req.sensitive) + " " + description;
  if (!req.sensitive) detail += ", got: " + got;
  return Diagnostic{Severity::kError, summary, detail, req.path};
}

// Renders items as a bracketed, space-separated list, each passed through GoQuote. Used for the
// one-of and none-of descriptions, integer lists included.
std::string QuotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += GoQuote(items[i]);
  }
  return out + "]";
}

// Fixed six-decimal rendering from "%f", so 1.5 becomes "1.500000". This form is used both in
// float descriptions and in the got part.
std::string F(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// Both require a known value of the matching kind, so string and number checks skip anything else
// without a diagnostic.
bool IsString(const Value& v) { return v.IsKnown() && v.type().kind() == Type::Kind::kString; }
bool IsNumber(const Value& v) { return v.IsKnown() && v.type().kind() == Type::Kind::kNumber; }

// The Int64 reading of a number; nullopt for values an Int64 cannot hold
// (the typed read reports those before validators run).
std::optional<int64_t> AsInt64(const Value& v) {
  if (!IsNumber(v)) return std::nullopt;
  return v.AsNumber().ToInt64();
}

// Shared by the six string length validators. bad_bounds is decided at construction but reported
// at validation time, once per checked value and before the value is looked at. A misconfigured
// validator therefore reports even on values it would otherwise skip. With utf8 the count is
// characters per UTF8Length, otherwise bytes, and both bounds are inclusive.
ValidatorPtr LengthCheck(const char* name, const std::string& description, int64_t min, int64_t max, bool utf8,
                         bool bad_bounds) {
  std::string usage =
      "minLength cannot be less than zero or greater than maxLength - minLength: " + std::to_string(min) +
      ", maxLength: " + std::to_string(max);
  return ValidatorFunc(description, [=](const ValidatorRequest& req, ValidatorResponse& resp) {
    if (bad_bounds) {
      resp.diagnostics.Append(InvalidValidatorUsage(req.path, name, usage));
      return;
    }
    if (!IsString(req.config_value)) return;
    int64_t n =
        static_cast<int64_t>(utf8 ? UTF8Length(req.config_value.AsString()) : req.config_value.AsString().size());
    // For example, LengthBetween(3, 5) on "ab" gives n = 2 < 3 and the detail "... string length
    // must be between 3 and 5, got: 2".
    if (n < min || n > max) {
      resp.diagnostics.Append(InvalidAttributeValueLength(req, description, std::to_string(n)));
    }
  });
}

// Shared by the four string one-of and none-of validators. The description is built before
// folding, so messages show the values as given. The list is folded once here, while each checked
// value is folded on every call.
ValidatorPtr StringSetCheck(std::vector<std::string> values, bool fold, bool none) {
  std::string description =
      std::string(none ? "value must be none of: " : "value must be one of: ") + QuotedList(values);
  if (fold) {
    for (auto& v : values) v = FoldCase(v);
  }
  return ValidatorFunc(description, [=](const ValidatorRequest& req, ValidatorResponse& resp) {
    if (!IsString(req.config_value)) return;
    std::string s = fold ? FoldCase(req.config_value.AsString()) : req.config_value.AsString();
    bool hit = false;
    for (const auto& v : values) hit = hit || v == s;
    // hit == none selects the failure case. One-of fails when nothing matched (hit false, none
    // false); none-of fails on a match (both true). The got text is the unfolded configuration
    // string.
    if (hit == none) {
      resp.diagnostics.Append(InvalidAttributeValueMatch(req, description, GoQuote(req.config_value.AsString())));
    }
  });
}

// Counts elements with Length, with both bounds inclusive. SizeAtLeastOf passes INT64_MAX and
// SizeAtMostOf passes 0 as the open end.
ValidatorPtr SizeCheck(int64_t min, int64_t max, std::string description) {
  return ValidatorFunc(description, [=](const ValidatorRequest& req, ValidatorResponse& resp) {
    if (!req.config_value.IsKnown()) return;
    int64_t n = static_cast<int64_t>(req.config_value.Length());
    if (n < min || n > max) resp.diagnostics.Append(InvalidAttributeValue(req, description, std::to_string(n)));
  });
}

ValidatorPtr SizeBetweenOf(const std::string& kind, int64_t min, int64_t max) {
  return SizeCheck(min, max,
                   kind + " must contain at least " + std::to_string(min) + " elements and at most " +
                       std::to_string(max) + " elements");
}
ValidatorPtr SizeAtLeastOf(const std::string& kind, int64_t min) {
  return SizeCheck(min, INT64_MAX, kind + " must contain at least " + std::to_string(min) + " elements");
}
ValidatorPtr SizeAtMostOf(const std::string& kind, int64_t max) {
  return SizeCheck(0, max, kind + " must contain at most " + std::to_string(max) + " elements");
}

// Runs element validators on every element; element paths are p[i] for
// lists and p[Value(x)] for sets (set paths never reach the wire).
ValidatorPtr ElementsAre(std::vector<ValidatorPtr> validators, const char* description) {
  // Each element is checked with a copy of the request whose path and value are replaced, so
  // config and the sensitive flag carry over. Every validator runs on every element and all
  // diagnostics are collected. The index i advances for sets too, but only list paths use it.
  return ValidatorFunc(description, [=](const ValidatorRequest& req, ValidatorResponse& resp) {
    if (!req.config_value.IsKnown()) return;
    bool set = req.config_value.type().kind() == Type::Kind::kSet;
    int64_t i = 0;
    for (const auto& e : req.config_value.Elements()) {
      ValidatorRequest er = req;
      er.path = set ? req.path.AtSetValue(e) : req.path.AtListIndex(i);
      ++i;
      er.config_value = e;
      for (const auto& v : validators) {
        ValidatorResponse r;
        v->Validate(er, r);
        resp.diagnostics.Append(r.diagnostics);
      }
    }
  });
}

// Unlike the other validators here, this fires only on a null value, under the summary "Invalid
// Block". The list, set and object IsRequired functions each return a fresh instance of it.
ValidatorPtr IsRequiredCheck() {
  const std::string description = "must have a configuration value as the provider has marked it as required";
  return ValidatorFunc(description, [=](const ValidatorRequest& req, ValidatorResponse& resp) {
    if (!req.config_value.IsNull()) return;
    resp.diagnostics.Append(Diagnostic{Severity::kError, "Invalid Block",
                                       "Block " + req.path.String(req.sensitive) + " " + description, req.path});
  });
}

}  // namespace

// Each call builds a new validator, and the description string is what its Description returns.
ValidatorPtr ValidatorFunc(std::string description,
                           std::function<void(const ValidatorRequest&, ValidatorResponse&)> fn) {
  return std::make_shared<FuncValidator>(std::move(description), std::move(fn));
}

Diagnostic InvalidAttributeValue(const ValidatorRequest& req, const std::string& d, const std::string& got) {
  return Shaped(req, "Invalid Attribute Value", d, got);
}
Diagnostic InvalidAttributeValueLength(const ValidatorRequest& req, const std::string& d, const std::string& got) {
  return Shaped(req, "Invalid Attribute Value Length", d, got);
}
Diagnostic InvalidAttributeValueMatch(const ValidatorRequest& req, const std::string& d, const std::string& got) {
  return Shaped(req, "Invalid Attribute Value Match", d, got);
}
// Capitalises a leading ASCII lowercase letter, so a description written as "at least ..." reads
// "At least ...". Any other first character is left unchanged, and an empty text stays empty.
Diagnostic InvalidAttributeCombination(const Path& p, const std::string& description) {
  std::string d = description;
  if (!d.empty() && d[0] >= 'a' && d[0] <= 'z') d[0] = static_cast<char>(d[0] - 'a' + 'A');
  return Diagnostic{Severity::kError, "Invalid Attribute Combination", d, p};
}
// The detail quotes the validator name and appends text, for example name RegexMatches with text
// "invalid regular expression".
Diagnostic InvalidValidatorUsage(const Path& p, const std::string& name, const std::string& text) {
  return Diagnostic{Severity::kError, "Invalid Validator Usage",
                    "When validating the schema, an implementation issue was found. This is always an issue with the "
                    "provider and should be reported to the provider developers.\n\nAn invalid usage of the \"" +
                        name + "\" validator was found: " + text,
                    p};
}

namespace stringvalidator {
// bad_bounds here means a negative min or a min above max, as in LengthBetween(5, 3).
ValidatorPtr LengthBetween(int64_t min, int64_t max) {
  return LengthCheck("LengthBetween",
                     "string length must be between " + std::to_string(min) + " and " + std::to_string(max), min, max,
                     false, min < 0 || min > max);
}
ValidatorPtr LengthAtLeast(int64_t min) {
  return LengthCheck("LengthAtLeast", "string length must be at least " + std::to_string(min), min, INT64_MAX, false,
                     min < 0);
}
// For the AtMost forms only a negative max counts as misuse, since min is fixed at 0.
ValidatorPtr LengthAtMost(int64_t max) {
  return LengthCheck("LengthAtMost", "string length must be at most " + std::to_string(max), 0, max, false, max < 0);
}
ValidatorPtr UTF8LengthBetween(int64_t min, int64_t max) {
  return LengthCheck("UTF8LengthBetween",
                     "UTF-8 character count must be between " + std::to_string(min) + " and " + std::to_string(max),
                     min, max, true, min < 0 || min > max);
}
ValidatorPtr UTF8LengthAtLeast(int64_t min) {
  return LengthCheck("UTF8LengthAtLeast", "UTF-8 character count must be at least " + std::to_string(min), min,
                     INT64_MAX, true, min < 0);
}
ValidatorPtr UTF8LengthAtMost(int64_t max) {
  return LengthCheck("UTF8LengthAtMost", "UTF-8 character count must be at most " + std::to_string(max), 0, max, true,
                     max < 0);
}

// The pattern is compiled once here and shared by every call. RE2::Quiet keeps a bad pattern from
// being logged at construction; it is reported instead as a usage error on each validation. An
// empty message selects the default description.
ValidatorPtr RegexMatches(const std::string& pattern, std::string message) {
  auto re = std::make_shared<const RE2>(pattern, RE2::Quiet);
  std::string description = message.empty() ? "value must match regular expression '" + pattern + "'" : message;
  return ValidatorFunc(description, [re, description](const ValidatorRequest& req, ValidatorResponse& resp) {
    if (!re->ok()) {
      resp.diagnostics.Append(InvalidValidatorUsage(req.path, "RegexMatches", "invalid regular expression"));
      return;
    }
    if (!IsString(req.config_value)) return;
    // PartialMatch searches anywhere in the string, so "abc" passes pattern "b" unless the pattern
    // uses ^ and $. The got value here is the raw string, not passed through GoQuote as in OneOf.
    if (!RE2::PartialMatch(req.config_value.AsString(), *re)) {
      resp.diagnostics.Append(InvalidAttributeValueMatch(req, description, req.config_value.AsString()));
    }
  });
}

ValidatorPtr OneOf(std::vector<std::string> v) { return StringSetCheck(std::move(v), false, false); }
ValidatorPtr OneOfCaseInsensitive(std::vector<std::string> v) { return StringSetCheck(std::move(v), true, false); }
ValidatorPtr NoneOf(std::vector<std::string> v) { return StringSetCheck(std::move(v), false, true); }
ValidatorPtr NoneOfCaseInsensitive(std::vector<std::string> v) { return StringSetCheck(std::move(v), true, true); }
}  // namespace stringvalidator

namespace int64validator {
// Misuse (min > max) is checked first, so it is reported even for null or unknown values. For
// example, Between(1, 10) on 12 gives "... value must be between 1 and 10, got: 12".
ValidatorPtr Between(int64_t min, int64_t max) {
  std::string description = "value must be between " + std::to_string(min) + " and " + std::to_string(max);
  return ValidatorFunc(description, [=](const ValidatorRequest& req, ValidatorResponse& resp) {
    if (min > max) {
      resp.diagnostics.Append(InvalidValidatorUsage(req.path, "Between",
                                                    "minVal cannot be greater than maxVal - minVal: " +
                                                        std::to_string(min) + ", maxVal: " + std::to_string(max)));
      return;
    }
    // AsInt64 yields nothing for unknown, non-number or out-of-range values, and then no error is
    // added.
    auto v = AsInt64(req.config_value);
    if (v && (*v < min || *v > max)) {
      resp.diagnostics.Append(InvalidAttributeValue(req, description, std::to_string(*v)));
    }
  });
}
ValidatorPtr AtLeast(int64_t min) {
  std::string description = "value must be at least " + std::to_string(min);
  return ValidatorFunc(description, [=](const ValidatorRequest& req, ValidatorResponse& resp) {
    auto v = AsInt64(req.config_value);
    if (v && *v < min) resp.diagnostics.Append(InvalidAttributeValue(req, description, std::to_string(*v)));
  });
}
ValidatorPtr AtMost(int64_t max) {
  std::string description = "value must be at most " + std::to_string(max);
  return ValidatorFunc(description, [=](const ValidatorRequest& req, ValidatorResponse& resp) {
    auto v = AsInt64(req.config_value);
    if (v && *v > max) resp.diagnostics.Append(InvalidAttributeValue(req, description, std::to_string(*v)));
  });
}
namespace {
// Integer counterpart of StringSetCheck. Values are rendered with to_string for the description
// and compared exactly, using the same hit == none rule.
ValidatorPtr IntSet(std::vector<int64_t> values, bool none) {
  std::vector<std::string> texts;
  for (int64_t v : values) texts.push_back(std::to_string(v));
  std::string description =
      std::string(none ? "value must be none of: " : "value must be one of: ") + QuotedList(texts);
  return ValidatorFunc(description, [=](const ValidatorRequest& req, ValidatorResponse& resp) {
    auto v = AsInt64(req.config_value);
    if (!v) return;
    bool hit = false;
    for (int64_t x : values) hit = hit || x == *v;
    if (hit == none) resp.diagnostics.Append(InvalidAttributeValueMatch(req, description, std::to_string(*v)));
  });
}
}  // namespace
ValidatorPtr OneOf(std::vector<int64_t> values) { return IntSet(std::move(values), false); }
ValidatorPtr NoneOf(std::vector<int64_t> values) { return IntSet(std::move(values), true); }
}  // namespace int64validator

namespace float64validator {
namespace {
ValidatorPtr Range(double min, double max, std::string description) {
  return ValidatorFunc(description, [=](const ValidatorRequest& req, ValidatorResponse& resp) {
    if (!IsNumber(req.config_value)) return;
    double v = req.config_value.AsNumber().ToDouble();
    if (v < min || v > max) resp.diagnostics.Append(InvalidAttributeValue(req, description, F(v)));
  });
}
}  // namespace
ValidatorPtr Between(double min, double max) {
  // The description uses F, so Between(0.5, 2) reads "value must be between 0.500000 and
  // 2.000000".
  return Range(min, max, "value must be between " + F(min) + " and " + F(max));
}
ValidatorPtr AtLeast(double min) { return Range(min, HUGE_VAL, "value must be at least " + F(min)); }
ValidatorPtr AtMost(double max) { return Range(-HUGE_VAL, max, "value must be at most " + F(max)); }
}  // namespace float64validator

namespace listvalidator {
ValidatorPtr SizeBetween(int64_t min, int64_t max) { return SizeBetweenOf("list", min, max); }
ValidatorPtr SizeAtLeast(int64_t min) { return SizeAtLeastOf("list", min); }
ValidatorPtr SizeAtMost(int64_t max) { return SizeAtMostOf("list", max); }
ValidatorPtr ValueStringsAre(std::vector<ValidatorPtr> v) {
  return ElementsAre(std::move(v), "element values must satisfy all validations");
}
ValidatorPtr ValueInt64sAre(std::vector<ValidatorPtr> v) {
  return ElementsAre(std::move(v), "element values must satisfy all validations");
}
// Compares every pair of known elements with Equals, so the cost grows with the square of the
// length. Each equal pair adds its own error: three equal elements form pairs (0,1), (0,2) and
// (1,2), giving three diagnostics. Unknown elements are never compared.
ValidatorPtr UniqueValues() {
  return ValidatorFunc("all values must be unique", [](const ValidatorRequest& req, ValidatorResponse& resp) {
    if (!req.config_value.IsKnown()) return;
    const auto& elems = req.config_value.Elements();
    for (size_t i = 0; i < elems.size(); ++i) {
      if (elems[i].IsUnknown()) continue;
      for (size_t j = i + 1; j < elems.size(); ++j) {
        if (elems[j].IsUnknown() || !elems[i].Equals(elems[j])) continue;
        std::string detail = "This attribute contains duplicate values of: ";
        detail += req.sensitive ? "(sensitive value)" : elems[i].Text();
        resp.diagnostics.AddAttributeError(req.path, "Duplicate List Value", detail);
      }
    }
  });
}
// Stops at the first null, so at most one error is added however many nulls the list holds.
ValidatorPtr NoNullValues() {
  return ValidatorFunc(
      "null values are not allowed for this attribute", [](const ValidatorRequest& req, ValidatorResponse& resp) {
        if (!req.config_value.IsKnown()) return;
        for (const auto& e : req.config_value.Elements()) {
          if (e.IsNull()) {
            resp.diagnostics.AddAttributeError(req.path, "Null List Value", "This attribute contains a null value.");
            return;
          }
        }
      });
}
ValidatorPtr IsRequired() { return IsRequiredCheck(); }
}  // namespace listvalidator

namespace setvalidator {
ValidatorPtr SizeBetween(int64_t min, int64_t max) { return SizeBetweenOf("set", min, max); }
ValidatorPtr SizeAtLeast(int64_t min) { return SizeAtLeastOf("set", min); }
ValidatorPtr SizeAtMost(int64_t max) { return SizeAtMostOf("set", max); }
ValidatorPtr ValueStringsAre(std::vector<ValidatorPtr> v) {
  return ElementsAre(std::move(v), "element values must satisfy all validations");
}
ValidatorPtr ValueInt64sAre(std::vector<ValidatorPtr> v) {
  return ElementsAre(std::move(v), "element values must satisfy all validations");
}
ValidatorPtr IsRequired() { return IsRequiredCheck(); }
}  // namespace setvalidator

namespace objectvalidator {
ValidatorPtr IsRequired() { return IsRequiredCheck(); }
}  // namespace objectvalidator

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), i.e. ASCII and lead bytes.
// For example, "héllo" is 6 bytes, with é taking two, and counts 5. Malformed sequences are not
// rejected, only counted by the same rule.
size_t UTF8Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string FoldCase(const std::string& s) {
  // Simple folding for ASCII, Latin-1, Greek and Cyrillic: the scripts that
  // fixed value lists use. Other characters compare as they are.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // For ASCII, A-Z are lowered by adding 32 and every other byte below 0x80 is copied.
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    // For a two-byte sequence, decodes the code point, shifts capitals to lowercase and
    // re-encodes. For example, "Ä" is C3 84, which decodes to 0xC4; that lies in the first range
    // and becomes 0xE4, written back as C3 A4 ("ä"). The continuation byte is not checked.
    if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      char32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      // Two ranges here map by +32, each excluding one listed code point; 0x410-0x42F also maps by
      // +32. 0x400-0x40F uses +80, landing on 0x450-0x45F.
      if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2)) cp += 32;
      else if (cp >= 0x410 && cp <= 0x42F) cp += 32;
      else if (cp >= 0x400 && cp <= 0x40F) cp += 80;
      else if (cp == 0x3C2) cp = 0x3C3;  // final sigma folds to sigma
      // Every mapped value stays below 0x800, so the result always fits back into two bytes.
      if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
      i += 2;
      continue;
    }
    // Three- and four-byte sequences, stray continuation bytes, and a two-byte lead at the very
    // end are copied one byte at a time, so those characters compare unchanged.
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

}  // namespace framework
