/*
 * Table-style checks of the provider helpers. They pin the exact diagnostic texts, the case-folded
 * duplicate search, which white space trimming removes, and how the framework's null and unknown
 * values are handled. The second anonymous namespace holds the tests that build framework values
 * through the fw alias.
 */
#include "internal/provider/helpers.h"

#include <gtest/gtest.h>

namespace provider {
namespace {

TEST(DuplicateTagSpelling, FindsTheFirstLabelSeenBeforeInAnyCase) {
  auto d = duplicateTagSpelling({"Web", "db", "web"});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->earlier, "Web");
  EXPECT_EQ(d->later, "web");

  // An exact repeat also counts, because the lower-cased keys are equal.
  d = duplicateTagSpelling({"x", "x"});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->earlier, "x");
  EXPECT_EQ(d->later, "x");

  // Both "ärger" and "A" repeat an earlier label. "ärger" comes first, so only its earlier
  // spelling is asserted, and the simple case mapping must fold "Ä" to "ä" for this to pass.
  d = duplicateTagSpelling({"Ärger", "a", "ärger", "A"});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->earlier, "Ärger");

  EXPECT_FALSE(duplicateTagSpelling({"a", "b"}).has_value());
  EXPECT_FALSE(duplicateTagSpelling({}).has_value());
}

TEST(SameTrimmed, ComparesAfterTrimmingBothEnds) {
  EXPECT_TRUE(sameTrimmedText("ssh-ed25519 AAAA me\n", "ssh-ed25519 AAAA me"));
  // The leading no-break space is trimmed like an ASCII blank, so trimming is not limited to
  // ASCII.
  EXPECT_TRUE(sameTrimmedText("\u00a0key ", "key"));
  EXPECT_FALSE(sameTrimmedText("key", "Key"));
  // Only the ends are trimmed; inner runs of spaces still have to match exactly.
  EXPECT_FALSE(sameTrimmedText("a b", "a  b"));
}

TEST(WholeGigabytes, NamesTheNeighboursWithoutOverflow) {
  EXPECT_FALSE(wholeGigabytesProblem(2048).has_value());
  EXPECT_FALSE(wholeGigabytesProblem(0).has_value());
  EXPECT_EQ(wholeGigabytesProblem(1536).value(),
            "The value 1536 MB is not a multiple of 1024. The nearest allowed values are 1024 and 2048.");
  EXPECT_EQ(wholeGigabytesProblem(1000).value(),
            "The value 1000 MB is not a multiple of 1024. The nearest allowed values are 0 and 1024.");
  // The upper neighbour of the largest values does not fit in 64 bits.
  EXPECT_EQ(wholeGigabytesProblem(9223372036854775807).value(),
            "The value 9223372036854775807 MB is not a multiple of 1024. The nearest allowed value is "
            "9223372036854774784.");
  // Truncation toward zero puts this lower neighbour above the value, and adding 1024 cannot
  // overflow, so both neighbours are named.
  EXPECT_EQ(wholeGigabytesProblem(INT64_MIN + 1).value(),
            "The value -9223372036854775807 MB is not a multiple of 1024. The nearest allowed values are "
            "-9223372036854774784 and -9223372036854773760.");
}

TEST(ReservedTagPrefix, IgnoresCaseButNotPosition) {
  EXPECT_TRUE(hasReservedTagPrefix("QV-Backup"));
  EXPECT_TRUE(hasReservedTagPrefix("qv-"));
  // The prefix must start at position 0; "qv-" inside the label does not count.
  EXPECT_FALSE(hasReservedTagPrefix("aqv-b"));
  EXPECT_FALSE(hasReservedTagPrefix("qvbackup"));
  // The hyphen is part of the prefix, so "qv" alone is too short.
  EXPECT_FALSE(hasReservedTagPrefix("qv"));
}

}  // namespace
}  // namespace provider

namespace provider {
namespace {

namespace fw = framework;

TEST(KeepIfSameTrimmed, KeepsTheUsersSpellingOnly) {
  using fw::types::String;
  using fw::types::StringValue;
  // Equal after trimming, so the user's trailing blank is kept.
  EXPECT_EQ(keepIfSameTrimmed(StringValue("web "), "web"), StringValue("web "));
  // Case is not trimmed away, so the platform's "Web" replaces "web".
  EXPECT_EQ(keepIfSameTrimmed(StringValue("web"), "Web"), StringValue("Web"));
  EXPECT_EQ(keepIfSameTrimmed(String::Null(), "web"), StringValue("web"));
  EXPECT_EQ(keepIfSameTrimmed(String::Unknown(), "web"), StringValue("web"));
  EXPECT_TRUE(sameTrimmed(StringValue("key\n"), StringValue("key")));
  // Null or unknown on either side is never the same, even when the other side would match.
  EXPECT_FALSE(sameTrimmed(String::Null(), StringValue("key")));
  EXPECT_FALSE(sameTrimmed(StringValue("key"), String::Unknown()));
}

TEST(SetToStrings, ConvertsKnownSetsOnly) {
  using fw::Type;
  using fw::Value;
  auto none = setToStrings(Value::Null(Type::Set(Type::String())));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto unknown = setToStrings(Value::Unknown(Type::Set(Type::String())));
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->empty());
  // Only the size is checked, because the order of a set's elements is not asserted here.
  auto two = setToStrings(Value::Set(Type::String(), {Value::String("b"), Value::String("a")}));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->size(), 2u);
  // One unknown element makes the whole conversion fail rather than skipping that element.
  auto bad = setToStrings(Value::Set(Type::String(), {Value::String("a"), Value::Unknown(Type::String())}));
  EXPECT_FALSE(bad.ok());
}

}  // namespace
}  // namespace provider
