#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace base {
namespace {

Result<std::string> NameOf(int id) {
  if (id < 0) return Error::New("no such id");
  if (id == 0) return Error();  // a bug in the callee: success without a value
  return "item-" + std::to_string(id);
}

TEST(ResultTest, ValueIsReachableEveryWay) {
  Result<std::string> r = NameOf(7);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.error().ok());
  EXPECT_EQ(r.value(), "item-7");
  EXPECT_EQ(*r, "item-7");
  EXPECT_EQ(r->size(), 6u);
  r->append("!");  // the value is the Result's own, not a copy
  EXPECT_EQ(*r, "item-7!");
  EXPECT_EQ(r.value_or("none"), "item-7!");
}

TEST(ResultTest, ErrorKeepsTextAndIdentity) {
  const Error sentinel = Error::New("not found");
  Result<int> r = Error::Wrap("reading the disk: %w", sentinel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "reading the disk: not found");
  EXPECT_TRUE(r.error().Is(sentinel));
  EXPECT_EQ(r.value_or(-1), -1);
  EXPECT_EQ(NameOf(-1).error().Message(), "no such id");
}

TEST(ResultTest, EmptyErrorBecomesAnInternalError) {
  // A Result never claims success without a value: the empty Error is turned
  // into a failure the caller reports like any other.
  Result<std::string> r = NameOf(0);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(EmptyResultError()));
  EXPECT_EQ(r.error().Message(), "internal error: a result was made from an empty error");
  EXPECT_EQ(r.value_or("fallback"), "fallback");
}

TEST(ResultTest, AnEmptyOptionalIsAValue) {
  // "Looked, found nothing" is a success: it must not read as a failure.
  Result<std::optional<int>> none = std::nullopt;
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.error().ok());
  EXPECT_FALSE(none->has_value());

  Result<std::optional<int>> some = std::optional<int>(4);
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(**some, 4);
}

TEST(ResultTest, MovesTheValueOutWithoutCopying) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(42);
  ASSERT_TRUE(r.ok());
  std::unique_ptr<int> p = std::move(r).value();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 42);

  Result<std::vector<int>> v = std::vector<int>{1, 2, 3};
  Result<std::vector<int>> moved = std::move(v);
  EXPECT_EQ(moved->size(), 3u);
  std::vector<int> out = *std::move(moved);
  EXPECT_EQ(out.size(), 3u);

  Result<std::unique_ptr<int>> failed = Error::New("x");
  Error e = std::move(failed).error();
  EXPECT_EQ(e.Message(), "x");
}

TEST(ResultDeathTest, ValueOfAFailureStopsWithTheErrorText) {
  Result<int> r = Error::New("the server is gone");
  EXPECT_DEATH((void)r.value(), "value of a failed result: the server is gone");
  EXPECT_DEATH((void)*NameOf(0), "a result was made from an empty error");
}

}  // namespace
}  // namespace base
