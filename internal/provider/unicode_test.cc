/*
 * Table tests that pin down the text rules the resources rely on. They check which characters
 * TrimSpace removes and which it keeps, and that lowering and folding use single-character
 * mappings only. They also check that invalid bytes count as characters, and that GoQuote escapes
 * control, invisible, private-use and invalid input byte for byte as Go's %q does.
 */
#include "internal/provider/unicode.h"

#include <gtest/gtest.h>

namespace provider {
namespace {

TEST(TrimSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"  key \n", "key"},
      {"\t\v\f\r key", "key"},
      {"\u0085\u00a0key\u1680\u2000\u200a", "key"},
      {"\u2028\u2029\u202f\u205f\u3000key\u3000", "key"},
      {"a b", "a b"},                          // inner blanks stay
      {"\u200bkey\ufeff", "\u200bkey\ufeff"},  // zero-width space and BOM are not White_Space
      {"   ", ""},
      {"\xff ", "\xff"},  // an invalid byte is not white space
  };
  // A failure prints the input through GoQuote, so invisible white space in a failing case can be
  // told apart.
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << GoQuote(c.in);
}

TEST(CaseRules, LowerAndFoldUseTheSimpleMappings) {
  EXPECT_EQ(ToLowerSimple("Web-ÄÖÜ"), "web-äöü");
  EXPECT_EQ(ToLowerSimple("İ"), "i");  // simple mapping, no combining dot
  EXPECT_EQ(ToLowerSimple("QV-Backup"), "qv-backup");

  EXPECT_TRUE(EqualFoldSimple("Standard-GPU", "standard-gpu"));
  EXPECT_TRUE(EqualFoldSimple("ÄBC", "äbc"));
  EXPECT_TRUE(EqualFoldSimple("\u212a", "k"));         // Kelvin sign folds to k
  EXPECT_FALSE(EqualFoldSimple("straße", "STRASSE"));  // full folding is not used
  EXPECT_FALSE(EqualFoldSimple("abc", "abcd"));
  EXPECT_FALSE(EqualFoldSimple("abc", "abd"));
}

TEST(RuneCount, CountsCharactersNotBytes) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("äöü"), 3u);
  EXPECT_EQ(RuneCount("😀"), 1u);
  // The lone 0xff byte counts as one character, so two bytes give 2.
  EXPECT_EQ(RuneCount("a\xff"), 2u);
}

TEST(GoQuote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"042", R"("042")"},
      {"", R"("")"},
      {"a\"b\\", R"("a\"b\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u2028", R"("\u2028")"},
      {"\ue000", R"("\ue000")"},
      {"\U0010ffff", R"("\U0010ffff")"},
      {"é😀 x", "\"é😀 x\""},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\ufffd", "\"\ufffd\""},
  };
  // The last two cases differ on purpose. The invalid bytes "\xff\xc3" are escaped one by one,
  // while a real U+FFFD in the input is printed as is.
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.in), c.want);
}

}  // namespace
}  // namespace provider
