/*
 * Unit tests that call each shared validator directly through a helper building a request at path
 * attr, then check the count, summary and detail of the diagnostics. Failing values are tested
 * next to null, unknown and sensitive ones. For the size check, the tests cover configurations
 * with and without a GPU package.
 */
#include "internal/provider/shared_validators.h"

#include <gtest/gtest.h>

#include "internal/provider/patterns.h"

namespace provider {
namespace {

namespace fw = framework;
using fw::Type;
using fw::Value;

// config defaults to an empty object; it matters only for validators that look outside their own
// attribute, such as the package check.
fw::Diagnostics validate(const fw::Validator& v, Value value, Value config = Value::Object({}),
                         bool sensitive = false) {
  fw::ValidatorRequest req;
  req.path = fw::Path::Root("attr");
  req.config_value = std::move(value);
  req.config = std::move(config);
  req.sensitive = sensitive;
  fw::ValidatorResponse resp;
  v.Validate(req, resp);
  return resp.diagnostics;
}

TEST(WholeGigabytesValidator, RefusesPartialGigabytes) {
  wholeGigabytes v;
  auto d = validate(v, Value::Int(1536));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Memory is set in whole gigabytes");
  EXPECT_EQ(d.items()[0].detail,
            "The value 1536 MB is not a multiple of 1024. The nearest allowed values are 1024 and 2048.");
  ASSERT_TRUE(d.items()[0].path.has_value());
  EXPECT_EQ(d.items()[0].path->String(), "attr");

  // 9223372036854775807 is 1023 above a multiple of 1024, so the lower neighbour is
  // 9223372036854774784; the upper one, 2^63, does not fit in 64 bits, hence a single suggested
  // value.
  d = validate(v, Value::Int(9223372036854775807));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(d.items()[0].detail.find("The nearest allowed value is 9223372036854774784."), std::string::npos);

  EXPECT_TRUE(validate(v, Value::Int(2048)).empty());
  EXPECT_TRUE(validate(v, Value::Unknown(Type::Number())).empty());
  EXPECT_TRUE(validate(v, Value::Null(Type::Number())).empty());
}

TEST(NoReservedTagPrefixValidator, QuotesTheLabelAsWritten) {
  noReservedTagPrefix v;
  auto d = validate(v, Value::String("QV-Backup"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "The qv- prefix is reserved by the platform");
  EXPECT_EQ(d.items()[0].detail,
            "The label \"QV-Backup\" starts with qv-. The platform sets such labels itself (for example, marking a "
            "server stopped for non-payment), does not show them and does not allow changing them.");
  // The prefix counts only at the very start and only with its hyphen, as the next line shows too.
  EXPECT_TRUE(validate(v, Value::String("aqv-b")).empty());
  EXPECT_TRUE(validate(v, Value::String("qvbackup")).empty());
  EXPECT_TRUE(validate(v, Value::Unknown(Type::String())).empty());

  // A sensitive value is never repeated in a diagnostic.
  d = validate(v, Value::String("qv-secret"), Value::Object({}), true);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].detail.find("secret"), std::string::npos);
}

TEST(NoEdgeSpaceValidator, RefusesWhiteSpaceAtTheEnds) {
  noEdgeSpace v;
  auto d = validate(v, Value::String("value\n"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Spaces at the edges of the value");
  // U+3000, the ideographic space, counts as edge white space just like the newline above.
  EXPECT_EQ(validate(v, Value::String("\u3000value")).size(), 1u);
  EXPECT_TRUE(validate(v, Value::String("")).empty());
  EXPECT_TRUE(validate(v, Value::String("in side")).empty());
  EXPECT_TRUE(validate(v, Value::Null(Type::String())).empty());
}

TEST(SizeTogetherUnlessPackageValidator, SkipsWhenAPackageIsConfigured) {
  // The validator stands for cores (its own value is the 4 passed below) and requires memory_mb
  // and disk_gb with it.
  sizeTogetherUnlessPackage v({fw::Expression::MatchRoot("memory_mb"), fw::Expression::MatchRoot("disk_gb")});
  auto config = [](Value pkg, Value memory) {
    return Value::Object({{"gpu_package", std::move(pkg)},
                          {"cores", Value::Int(4)},
                          {"memory_mb", std::move(memory)},
                          {"disk_gb", Value::Int(40)}});
  };
  // With a package (even one not known yet) there is no check.
  EXPECT_TRUE(validate(v, Value::Int(4), config(Value::String("l40s-1x"), Value::Null(Type::Number()))).empty());
  // An unknown package still counts as set, because only a null gpu_package lets the check run.
  EXPECT_TRUE(validate(v, Value::Int(4), config(Value::Unknown(Type::String()), Value::Null(Type::Number()))).empty());
  // Without one the framework's combination check runs.
  auto d = validate(v, Value::Int(4), config(Value::Null(Type::String()), Value::Null(Type::Number())));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Invalid Attribute Combination");
  EXPECT_NE(d.items()[0].detail.find("memory_mb"), std::string::npos);
  // With both sizes set the combination is complete and nothing is reported.
  EXPECT_TRUE(validate(v, Value::Int(4), config(Value::Null(Type::String()), Value::Int(2048))).empty());
}

TEST(MatchesPattern, UsesTheCompiledPatternAndTheMessage) {
  auto v = matchesPattern(patterns().sshKeyTypePattern, "must start with the key type");
  // Keys whose type starts with sk- do not match the package pattern; the custom message must
  // appear in the detail.
  auto d = validate(*v, Value::String("sk-ssh-ed25519@openssh.com AAAA"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Invalid Attribute Value Match");
  EXPECT_NE(d.items()[0].detail.find("must start with the key type"), std::string::npos);
  EXPECT_TRUE(validate(*v, Value::String("ssh-ed25519 AAAA")).empty());
  // Sensitive values are not repeated.
  d = validate(*v, Value::String("secret-material"), Value::Object({}), true);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].detail.find("secret-material"), std::string::npos);
}

}  // namespace
}  // namespace provider
