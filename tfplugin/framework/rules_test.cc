// Validators, schema validation, private state, time-outs, diagnostics and
// paths: one table per rule, with the exact texts users see.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tfplugin/framework/data.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/engine.h"
#include "tfplugin/framework/privatestate.h"
#include "tfplugin/framework/timeouts.h"
#include "tfplugin/framework/validators.h"

namespace framework {
namespace {

// Every check goes through this helper: it builds one ValidatorRequest with a background context,
// runs the validator once and returns only its diagnostics. The default path is the root attribute
// "attr", which is why each expected detail names "attr". The config defaults to an empty Value,
// which is enough for validators that look only at the value they are given.
Diagnostics Check(const ValidatorPtr& v, const Value& value, bool sensitive = false, const Value& config = Value(),
                  const Path& p = Path::Root("attr")) {
  ValidatorRequest req{base::Context::Background(), p, value, config, sensitive};
  ValidatorResponse resp;
  v->Validate(req, resp);
  return resp.diagnostics;
}

// Each case must yield exactly one diagnostic whose summary and detail match the users' text byte
// for byte; a failure is tagged with the case name.
TEST(Validators, ExactTexts) {
  const Value s = Value::String("abcd");
  // Among the cases, the same four-byte, two-character string fails LengthAtMost(3) with "got: 4"
  // and UTF8LengthBetween(3, 5) with "got: 2", so one validator counts bytes and the other
  // characters. LengthBetween(5, 1) does not judge the value at all: it reports its own bad bounds
  // as "Invalid Validator Usage".
  struct Case {
    const char* name;
    ValidatorPtr v;
    Value value;
    const char* summary;
    const char* detail;
  } cases[] = {
      {"length between", stringvalidator::LengthBetween(1, 3), s, "Invalid Attribute Value Length",
       "Attribute attr string length must be between 1 and 3, got: 4"},
      {"length counts bytes", stringvalidator::LengthAtMost(3), Value::String("\xc3\xa9\xc3\xa9"),
       "Invalid Attribute Value Length", "Attribute attr string length must be at most 3, got: 4"},
      {"utf8 length counts characters", stringvalidator::UTF8LengthBetween(3, 5), Value::String("\xc3\xa9\xc3\xa9"),
       "Invalid Attribute Value Length", "Attribute attr UTF-8 character count must be between 3 and 5, got: 2"},
      {"regex with message", stringvalidator::RegexMatches("^[a-z]+$", "must be lower-case letters"),
       Value::String("A1"), "Invalid Attribute Value Match", "Attribute attr must be lower-case letters, got: A1"},
      {"regex without message", stringvalidator::RegexMatches("^x", ""), Value::String("y"),
       "Invalid Attribute Value Match", "Attribute attr value must match regular expression '^x', got: y"},
      {"one of", stringvalidator::OneOf({"a", "b"}), Value::String("c"), "Invalid Attribute Value Match",
       "Attribute attr value must be one of: [\"a\" \"b\"], got: \"c\""},
      {"int64 between", int64validator::Between(1, 5), Value::Int(9), "Invalid Attribute Value",
       "Attribute attr value must be between 1 and 5, got: 9"},
      {"int64 at least", int64validator::AtLeast(1), Value::Int(0), "Invalid Attribute Value",
       "Attribute attr value must be at least 1, got: 0"},
      {"int64 one of", int64validator::OneOf({1, 2}), Value::Int(3), "Invalid Attribute Value Match",
       "Attribute attr value must be one of: [\"1\" \"2\"], got: 3"},
      {"set size at most", setvalidator::SizeAtMost(1),
       Value::Set(Type::String(), {Value::String("a"), Value::String("b")}), "Invalid Attribute Value",
       "Attribute attr set must contain at most 1 elements, got: 2"},
      {"list size between", listvalidator::SizeBetween(2, 3), Value::List(Type::String(), {Value::String("a")}),
       "Invalid Attribute Value",
       "Attribute attr list must contain at least 2 elements and at most 3 elements, got: 1"},
      {"set elements", setvalidator::ValueStringsAre({stringvalidator::LengthAtMost(1)}),
       Value::Set(Type::String(), {Value::String("ab")}), "Invalid Attribute Value Length",
       "Attribute attr[Value(\"ab\")] string length must be at most 1, got: 2"},
      {"bad bounds", stringvalidator::LengthBetween(5, 1), s, "Invalid Validator Usage",
       "When validating the schema, an implementation issue was found. This is always an issue with the provider and "
       "should be reported to the provider developers.\n\nAn invalid usage of the \"LengthBetween\" validator was "
       "found: minLength cannot be less than zero or greater than maxLength - minLength: 5, maxLength: 1"},
      {"block required", listvalidator::IsRequired(), Value::Null(Type::List(Type::String())), "Invalid Block",
       "Block attr must have a configuration value as the provider has marked it as required"},
  };
  // Cases run in order on the shared path "attr", with no config and no sensitivity.
  for (const auto& c : cases) {
    Diagnostics d = Check(c.v, c.value);
    ASSERT_EQ(d.size(), 1u) << c.name;
    EXPECT_EQ(d.items()[0].summary, c.summary) << c.name;
    EXPECT_EQ(d.items()[0].detail, c.detail) << c.name;
  }
}

// Null and unknown values must pass every validator, even SetSizeAtMost(0) handed a string-typed
// null, so these checks run before any look at the value's type.
TEST(Validators, SkipNullAndUnknownAndPassGoodValues) {
  std::vector<ValidatorPtr> all = {stringvalidator::LengthBetween(1, 3), stringvalidator::OneOf({"a"}),
                                   stringvalidator::RegexMatches("^a$", ""), int64validator::AtLeast(5),
                                   setvalidator::SizeAtMost(0)};
  for (const auto& v : all) {
    EXPECT_TRUE(Check(v, Value::Null(Type::String())).empty()) << v->Description();
    EXPECT_TRUE(Check(v, Value::Unknown(Type::String())).empty()) << v->Description();
  }
  // The case-insensitive OneOf accepts "FAST" against "Fast", and Between(1, 5) includes its upper
  // bound 5.
  EXPECT_TRUE(Check(stringvalidator::OneOfCaseInsensitive({"Fast"}), Value::String("FAST")).empty());
  EXPECT_TRUE(Check(int64validator::Between(1, 5), Value::Int(5)).empty());
}

// With the sensitive flag the detail ends at the rule: ", got: hunter2" is left out entirely
// rather than masked.
TEST(Validators, NeverQuoteSensitiveValues) {
  Diagnostics d = Check(stringvalidator::LengthAtLeast(12), Value::String("hunter2"), /*sensitive=*/true);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].detail, "Attribute attr string length must be at least 12");
  // An element validator inside a set must not quote the failing element either, neither in the
  // detail nor through its path.
  Diagnostics set = Check(setvalidator::ValueStringsAre({stringvalidator::OneOf({"ok"})}),
                          Value::Set(Type::String(), {Value::String("secret-key")}), true);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set.items()[0].detail.find("secret-key"), std::string::npos);
  // The diagnostic's path has a set-value step, and WireSteps drops it, so what is sent is just
  // the root "attr".
  EXPECT_TRUE(set.items()[0].path->WireSteps() == Path::Root("attr")) << "the wire path stops at the set";
}

TEST(Validators, PathExpressions) {
  Type nested = Type::Object({{"id", Type::Number()}, {"auto", Type::Bool()}});
  Type t = Type::Object({{"a", Type::String()}, {"b", Type::String()}, {"c", Type::String()}, {"ip", nested}});
  // Attributes left out of the map count as not specified, as the "exactly one: none" case relies
  // on.
  auto cfg = [&](std::map<std::string, Value> m) { return Value::Object(t, std::move(m)); };
  const Value x = Value::String("x");
  // Root expressions name top-level attributes, whatever path is being validated.
  const Expression b = Expression::MatchRoot("b");
  const Expression c = Expression::MatchRoot("c");
  // `at` is the path under validation, and the value checked is at.Walk(config). An empty
  // `details` means no diagnostic at all, which is what an unknown counterpart gives: the check is
  // postponed, not passed or failed. In "at least one" the list reads [b,a] because the validated
  // attribute is added after the given expressions. In "exactly one: two" the count of 2 comes
  // from a and c both being set. In the sibling case, Bool(false) counts as specified, since only
  // null is unset.
  struct Case {
    const char* name;
    ValidatorPtr v;
    Path at;
    Value config;
    std::vector<std::string> details;
  } cases[] = {
      {"conflicts",
       ConflictsWith({b}),
       Path::Root("a"),
       cfg({{"a", x}, {"b", x}}),
       {"Attribute \"b\" cannot be specified when \"a\" is specified"}},
      {"conflicts postponed by unknown",
       ConflictsWith({b}),
       Path::Root("a"),
       cfg({{"a", x}, {"b", Value::Unknown(Type::String())}}),
       {}},
      {"conflicts with a sibling, false counts as set",
       ConflictsWith({Expression::MatchRelative().AtParent().AtName("auto")}),
       Path::Root("ip").AtName("id"),
       cfg({{"ip", Value::Object(nested, {{"id", Value::Int(3)}, {"auto", Value::Bool(false)}})}}),
       {"Attribute \"ip.auto\" cannot be specified when \"ip.id\" is specified"}},
      {"also requires",
       AlsoRequires({b, c}),
       Path::Root("a"),
       cfg({{"a", x}, {"b", x}}),
       {"Attribute \"c\" must be specified when \"a\" is specified"}},
      {"also requires postponed",
       AlsoRequires({b}),
       Path::Root("a"),
       cfg({{"a", x}, {"b", Value::Unknown(Type::String())}}),
       {}},
      {"exactly one: none",
       ExactlyOneOf({b}),
       Path::Root("a"),
       cfg({}),
       {"No attribute specified when one (and only one) of [b] is required"}},
      {"exactly one: two",
       ExactlyOneOf({b, c}),
       Path::Root("a"),
       cfg({{"a", x}, {"c", x}}),
       {"2 attributes specified when one (and only one) of [b,c] is required"}},
      {"at least one",
       AtLeastOneOf({b}),
       Path::Root("a"),
       cfg({}),
       {"At least one attribute out of [b,a] must be specified"}},
      {"at least one satisfied", AtLeastOneOf({b}), Path::Root("a"), cfg({{"b", x}}), {}},
  };
  // Every diagnostic must carry the summary "Invalid Attribute Combination"; the details are
  // compared as a whole list, in order.
  for (const auto& c : cases) {
    Diagnostics d = Check(c.v, c.at.Walk(c.config), false, c.config, c.at);
    std::vector<std::string> got;
    for (const auto& diag : d) {
      EXPECT_EQ(diag.summary, "Invalid Attribute Combination") << c.name;
      got.push_back(diag.detail);
    }
    EXPECT_EQ(got, c.details) << c.name;
  }
  // An expression that matches no attribute of the schema is reported as "Invalid Path Expression
  // for Schema" rather than treated as unset.
  Diagnostics bad = Check(ConflictsWith({Expression::MatchRoot("nope")}), x, false, cfg({{"a", x}}), Path::Root("a"));
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad.items()[0].summary, "Invalid Path Expression for Schema");
}

// The configuration-wide ExactlyOneOf runs on three configs: none set gives "Missing Attribute
// Configuration", both set gives "Invalid Attribute Combination", and an unknown a gives nothing.
TEST(Validators, ConfigWide) {
  Type t = Type::Object({{"a", Type::String()}, {"b", Type::String()}});
  // A default Schema is paired with object values of type t; each Data carries the label
  // "Configuration".
  auto schema = std::make_shared<const Schema>();
  auto data = [&](std::map<std::string, Value> m) {
    return Data(schema, Value::Object(t, std::move(m)), "Configuration");
  };
  auto exactly = configvalidator::ExactlyOneOf({Expression::MatchRoot("a"), Expression::MatchRoot("b")});
  Diagnostics none, two, unknown;
  exactly->ValidateConfig(base::Context::Background(), data({}), none);
  exactly->ValidateConfig(base::Context::Background(), data({{"a", Value::String("1")}, {"b", Value::String("2")}}),
                          two);
  exactly->ValidateConfig(base::Context::Background(), data({{"a", Value::Unknown(Type::String())}}), unknown);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none.items()[0].summary, "Missing Attribute Configuration");
  EXPECT_EQ(none.items()[0].detail, "Exactly one of these attributes must be configured: [a,b]");
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two.items()[0].summary, "Invalid Attribute Combination");
  // With both a and b set, the combination error is attached to the path of a.
  EXPECT_EQ(two.items()[0].path->String(), "a");
  EXPECT_TRUE(unknown.empty());
}

// Each attribute breaks exactly one rule. req is absent. ro is computed-only yet configured, and
// an unknown value still counts as configured. wo is write-only, which is refused under
// ClientCapabilities{false, false}. n holds 1.5 in an Int64 attribute. broken has none of
// Required, Optional or Computed.
TEST(SchemaValidation, FlagsAndRequiredValues) {
  Block b;
  b.attributes["req"] = StringAttribute().Required();
  b.attributes["ro"] = StringAttribute().Computed();
  b.attributes["wo"] = StringAttribute().Optional().WriteOnly();
  b.attributes["n"] = Int64Attribute().Optional();
  b.attributes["broken"] = StringAttribute();
  Type t = b.ValueType();
  Value config =
      Value::Object(t, {{"ro", Value::Unknown(Type::String())}, {"wo", Value::String("pw")}, {"n", Value::Float(1.5)}});
  Diagnostics d;
  ValidateAgainstSchema(base::Context::Background(), config, b, ClientCapabilities{false, false}, true, d);
  std::map<std::string, std::string> by_path;
  // Diagnostics are keyed by path text; this relies on each path getting one diagnostic, since a
  // later one would overwrite an earlier one.
  for (const auto& diag : d) by_path[diag.path->String()] = diag.summary;
  EXPECT_EQ(by_path["req"], "Missing Configuration for Required Attribute");
  EXPECT_EQ(by_path["ro"], "Invalid Configuration for Read-Only Attribute");
  EXPECT_EQ(by_path["wo"], "WriteOnly Attribute Not Allowed");
  EXPECT_EQ(by_path["n"], "Configuration Read Error");
  EXPECT_EQ(by_path["broken"], "Invalid Attribute Definition");
  for (const auto& diag : d) {
    // The required-attribute detail is matched verbatim, including the blank line before the
    // advice.
    if (diag.summary == "Missing Configuration for Required Attribute") {
      EXPECT_EQ(diag.detail,
                "Must set a configuration value for the req attribute as the provider has marked it as required.\n\n"
                "Refer to the provider documentation or contact the provider developers for additional information "
                "about configurable attributes that are required.");
    }
    // The read error for n carries the conversion error's text after "Error: ".
    if (diag.summary == "Configuration Read Error") {
      EXPECT_NE(diag.detail.find("Error: Value 1.5 is not an integer."), std::string::npos);
    }
  }
}

// A required attribute inside an absent single nested block is still reported, at the full path
// "opt.must", and nothing is reported for the block itself.
TEST(SchemaValidation, RequiredInsideAnAbsentSingleBlockIsReported) {
  Block inner;
  inner.attributes["must"] = StringAttribute().Required();
  Block b;
  b.blocks["opt"] = SingleNestedBlock(inner);
  Diagnostics d;
  ValidateAgainstSchema(base::Context::Background(), Value::Object(b.ValueType(), {}), b, {}, true, d);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].path->String(), "opt.must");
}

TEST(PrivateStateTest, WireFormAndKeyRules) {
  Diagnostics d;
  PrivateState ps;
  ps.SetKey("adopted", "true", d);
  EXPECT_EQ(ps.Encode(d), "{\"adopted\":\"dHJ1ZQ==\"}");
  ps.SetKey("<k>", "{\"a\":1}", d);
  EXPECT_EQ(ps.Encode(d), "{\"\\u003ck\\u003e\":\"eyJhIjoxfQ==\",\"adopted\":\"dHJ1ZQ==\"}");
  ps.SetKey("<k>", "", d);
  ps.SetKey("adopted", "", d);
  EXPECT_EQ(ps.Encode(d), "");
  EXPECT_TRUE(d.empty());

  // Three rejections, one diagnostic each: a provider key with the framework's "." prefix, a value
  // that is not JSON, and a JSON string holding a byte that is not UTF-8.
  struct Case {
    const char* key;
    const char* value;
    const char* summary;
  } bad[] = {{".x", "1", "Restricted Resource Private State Namespace"},
             {"k", "not json", "JSON Invalid"},
             {"k", "\"\xff\"", "UTF-8 Invalid"}};
  for (const auto& c : bad) {
    Diagnostics e;
    ps.SetKey(c.key, c.value, e);
    ASSERT_EQ(e.size(), 1u) << c.key;
    EXPECT_EQ(e.items()[0].summary, c.summary);
  }
  // Reading a framework key through GetKey is refused too, with the same namespace detail, matched
  // verbatim.
  Diagnostics g;
  ps.GetKey(".import_before_read", g);
  EXPECT_EQ(g.items()[0].detail,
            "Using a period ('.') as a prefix for a key used in private state is not allowed.\n\nThe key "
            "\".import_before_read\" is invalid. Please check the key you are supplying does not use a a period ('.') "
            "as a prefix.");
}

// The same `d` collects diagnostics across two decodes. The object with a non-string value gives
// none, because it is dropped as foreign and so key "a" is absent. The malformed "[" then brings
// the count to exactly one.
TEST(PrivateStateTest, Decoding) {
  Diagnostics d;
  PrivateState foreign = PrivateState::Decode("{\"a\":1}", d);
  EXPECT_TRUE(d.empty());
  EXPECT_FALSE(foreign.GetKey("a", d).has_value());
  PrivateState broken = PrivateState::Decode("[", d);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Error Decoding Private State");
  Diagnostics e;
  // A well-formed wire form round-trips: "adopted" reads back as the JSON text true.
  PrivateState ok = PrivateState::Decode("{\"adopted\":\"dHJ1ZQ==\"}", e);
  EXPECT_EQ(ok.GetKey("adopted", e).value_or(""), "true");
  Diagnostics f;
  // A key whose bytes decode from base64 but are not JSON is refused when decoding, just as SetKey
  // would refuse it.
  PrivateState::Decode("{\"k\":\"bm90IGpzb24=\"}", f);  // "not json"
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(f.items()[0].detail.find("is is not valid JSON."), std::string::npos);
}

TEST(Timeouts, DurationGrammar) {
  using std::chrono::hours;
  using std::chrono::minutes;
  struct Good {
    const char* text;
    base::Duration want;
  } good[] = {{"30m", minutes(30)},
              {"1h30m", minutes(90)},
              {".5h", minutes(30)},
              {"5.h", hours(5)},
              {"0", base::Duration(0)},
              {"-1h", -hours(1)},
              {"1\xc2\xb5s", std::chrono::microseconds(1)},
              {"1.5s", std::chrono::milliseconds(1500)}};
  for (const auto& g : good) {
    base::Result<base::Duration> d = base::ParseDuration(g.text);
    ASSERT_TRUE(d.ok()) << g.text << ": " << d.error().Message();
    // Comparing counts checks the exact amount, independent of how the expected value was spelled.
    EXPECT_EQ(d->count(), g.want.count()) << g.text;
  }
  struct Bad {
    const char* text;
    const char* err;
  } bad[] = {{"10", "time: missing unit in duration \"10\""},
             {"1d", "time: unknown unit \"d\" in duration \"1d\""},
             {"1 h", "time: unknown unit \" h\" in duration \"1 h\""},
             {"", "time: invalid duration \"\""},
             {"1\xc2\xb5x", "time: unknown unit \"\\xc2\\xb5x\" in duration \"1\\xc2\\xb5x\""},
             {"3000000h", "time: invalid duration \"3000000h\""},
             {".h", "time: invalid duration \".h\""}};
  // Every failure is checked against its exact message. "10" lacks a unit. In "1 h" the space
  // becomes part of the unit, and non-ASCII unit bytes are quoted as \x escapes. ".h" has no
  // digits, and "3000000h" is refused as invalid rather than clipped.
  for (const auto& b : bad) {
    base::Result<base::Duration> d = base::ParseDuration(b.text);
    EXPECT_FALSE(d.ok()) << b.text;
    EXPECT_EQ(d.error().Message(), b.err);
  }
}

// The timeouts validator turns a parse failure into a user-facing diagnostic that lists the
// accepted units. It does not pass on the parser's own message.
TEST(Timeouts, AnUnparsableDurationIsRefusedAtValidation) {
  Diagnostics d = Check(timeouts::DurationValidator(), Value::String("10"), false, Value(),
                        Path::Root("timeouts").AtName("create"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Invalid Attribute Value Time Duration");
  EXPECT_EQ(d.items()[0].detail,
            "\"10\" must be a string containing a sequence of decimal numbers, each with optional fraction and a unit "
            "suffix, such as \"300ms\", \"-1.5h\" or \"2h45m\". Valid time units are \"ns\", \"us\" (or \"µs\"), "
            "\"ms\", \"s\", \"m\", \"h\".");
}

using Bounded = timeouts::Field<{.create = std::chrono::minutes(30), .remove = std::chrono::seconds(90)}>;
// Data::Get and Data::Set reach the model through Bind, which maps the attribute name "timeouts"
// to the Field member.
struct boundedModel {
  Bounded Timeouts;
  template <class B>
  void Bind(B& b) {
    b("timeouts", Timeouts);
  }
};

// A Field's type is the one statement of a block: the block names the
// operations with a default, each limit is the block's duration or that
// default, an operation without a default has no limit, and the member binds
// like the value it carries.
TEST(Timeouts, AFieldGivesTheBlockTheDefaultsAndTheBinding) {
  // Only operations given a default become attributes: create and delete, with .remove appearing
  // under the name "delete". The names come out in map order.
  const NestedBlock block = Bounded::Block();
  std::vector<std::string> names;
  for (const auto& [name, attribute] : block.block->attributes) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"create", "delete"}));
  const std::string described =
      "A string that can be [parsed as a duration](https://pkg.go.dev/time#ParseDuration) consisting of numbers and "
      "unit suffixes, such as \"30s\" or \"2h45m\". Valid time units are \"s\" (seconds), \"m\" (minutes), \"h\" "
      "(hours).";
  // The delete attribute gets the shared description plus one more sentence about when its timeout
  // applies.
  EXPECT_EQ(block.block->attributes.at("create").description, described);
  EXPECT_EQ(block.block->attributes.at("delete").description,
            described +
                " Setting a timeout for a Delete operation is only applicable if changes are saved into state before "
                "the destroy operation occurs.");

  const Type t = block.ValueType();
  // A limit of nullopt means no limit. An empty error means no diagnostic is expected.
  struct Case {
    const char* name;
    Value written;
    timeouts::Operation op;
    std::optional<base::Duration> limit;
    const char* error;
    const char* detail = "";
  } cases[] = {
      {"no block: the default", Value::Null(t), timeouts::Operation::kCreate, std::chrono::minutes(30), ""},
      {"default in seconds", Value::Null(t), timeouts::Operation::kDelete, std::chrono::seconds(90), ""},
      {"written", Value::Object(t, {{"create", Value::String("1h")}}), timeouts::Operation::kCreate,
       std::chrono::hours(1), ""},
      {"another operation written", Value::Object(t, {{"create", Value::String("1h")}}), timeouts::Operation::kDelete,
       std::chrono::seconds(90), ""},
      {"unknown: the default", Value::Object(t, {{"create", Value::Unknown(Type::String())}}),
       timeouts::Operation::kCreate, std::chrono::minutes(30), ""},
      {"no default: no limit", Value::Null(t), timeouts::Operation::kUpdate, std::nullopt, ""},
      {"unparsable: the default and the error", Value::Object(t, {{"create", Value::String("soon")}}),
       timeouts::Operation::kCreate, std::chrono::minutes(30), "Timeout Cannot Be Parsed",
       "timeout for \"create\" cannot be parsed, time: invalid duration \"soon\""},
  };
  // An unset operation, an unknown value and an unparsable value all fall back to that operation's
  // default. Only the unparsable one also reports "Timeout Cannot Be Parsed". update has no
  // default and so has no limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A Field is built straight from the block value the user wrote, null when the block is
    // absent.
    Bounded f{c.written};
    Diagnostics d;
    EXPECT_EQ(f.Limit(c.op, d), c.limit);
    EXPECT_EQ(d.empty() ? "" : d.items()[0].summary, c.error);
    EXPECT_EQ(d.empty() ? "" : d.items()[0].detail, c.detail);
  }

  // Round trip: the block value bound out of a plan into the model is written unchanged into a
  // null state, including the explicit null for delete.
  auto schema = std::make_shared<Schema>();
  schema->block.blocks["timeouts"] = Bounded::Block();
  const Value written = Value::Object(t, {{"create", Value::String("5m")}, {"delete", Value::Null(Type::String())}});
  Data plan(schema, Value::Object(schema->ValueType(), {{"timeouts", written}}), "Plan");
  boundedModel m;
  Diagnostics d;
  plan.Get(m, d);
  ASSERT_FALSE(d.HasError());
  EXPECT_TRUE(m.Timeouts.value.Equals(written));
  // The state starts as the null object; Set fills in only the bound attribute.
  Data state(schema, Value::Null(schema->ValueType()), "State");
  state.Set(m, d);
  ASSERT_FALSE(d.HasError());
  EXPECT_TRUE(state.Raw().Attr("timeouts").Equals(written));
}

// A default is a whole number of seconds, fixed at compile time: 500ms would
// count as no bound at all, and 1500ms as 1s.
template <int64_t ms>
concept takesDefaultOf = requires { typename timeouts::Field<{.create = std::chrono::milliseconds(ms)}>; };
// The concept checks at compile time whether Field accepts a default. 90,000 ms (90 s) and 0 are
// accepted because both are whole, non-negative seconds.
static_assert(takesDefaultOf<90'000> && takesDefaultOf<0>);
static_assert(!takesDefaultOf<500>, "a sub-second default would bound nothing");
static_assert(!takesDefaultOf<1'500>, "a default with a fraction of a second would be cut short");
static_assert(!takesDefaultOf<-1'000>, "a negative default would bound nothing");
// The default is kept in whole seconds: hours(2) is stored as 7,200.
static_assert(timeouts::Field<{.update = std::chrono::hours(2)}>::kDefaults.update.seconds == 7'200);

// The second identical error on a is dropped. The error on b differs by path and is kept, and the
// warning counts toward size but not toward errors: 3 in all, 2 of them errors.
TEST(DiagnosticsTest, AppendDropsExactDuplicates) {
  Diagnostics d;
  d.AddAttributeError(Path::Root("a"), "S", "D");
  d.AddAttributeError(Path::Root("a"), "S", "D");
  d.AddAttributeError(Path::Root("b"), "S", "D");
  d.AddWarning("S", "D");
  EXPECT_EQ(d.size(), 3u);
  EXPECT_TRUE(d.HasError());
  EXPECT_EQ(d.ErrorsCount(), 2u);
}

// A set step prints as [Value("a")] and is left out of the wire steps. Map keys are quoted with
// the quote escaped, then come the list index and attribute name.
TEST(Paths, TextAndWireForms) {
  Path p = Path::Root("tags").AtSetValue(Value::String("a"));
  EXPECT_EQ(p.String(), "tags[Value(\"a\")]");
  EXPECT_TRUE(p.WireSteps() == Path::Root("tags"));
  EXPECT_EQ(Path::Root("m").AtMapKey("k\"").AtListIndex(2).AtName("x").String(), "m[\"k\\\"\"][2].x");
  // Merging a relative expression onto a path appends its steps unresolved, with the parent step
  // printed as "<".
  EXPECT_EQ(
      Expression::MatchRelative().AtParent().AtName("b").Merge(Path::Root("blk").AtListIndex(0).AtName("a")).String(),
      "blk[0].a.<.b");
  // SetAtPath into a null root creates the enclosing object, and Walk then reads the new value
  // back.
  Value root = Value::Null(Type::Object({{"o", Type::Object({{"s", Type::String()}})}}));
  ASSERT_TRUE(SetAtPath(root, Path::Root("o").AtName("s"), Value::String("v")));
  EXPECT_EQ(Path::Root("o").AtName("s").Walk(root).AsString(), "v");
}

}  // namespace
}  // namespace framework
