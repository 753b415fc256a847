#include "internal/provider/adopted_mark.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace provider {
namespace {

namespace fw = framework;

// The mark on the wire is the key "adopted" with the four bytes "true" (a
// JSON true): what earlier versions wrote and Terraform keeps in its state.
// Only exactly that counts as set; clearing deletes the key.
TEST(AdoptedMark, MarkReadAndClear) {
  fw::Diagnostics d;
  fw::PrivateState priv;
  EXPECT_FALSE(isAdopted(nullptr));
  EXPECT_FALSE(isAdopted(&priv));

  markAdopted(priv, d);
  ASSERT_FALSE(d.HasError());
  EXPECT_EQ(priv.GetKey("adopted", d), std::optional<std::string>("true"));
  EXPECT_TRUE(isAdopted(&priv));
  const fw::PrivateState decoded = fw::PrivateState::Decode(priv.Encode(d), d);
  EXPECT_TRUE(isAdopted(&decoded));

  for (const char* other : {"false", "\"true\"", "1"}) {
    SCOPED_TRACE(other);
    fw::PrivateState p;
    p.SetKey("adopted", other, d);
    EXPECT_FALSE(isAdopted(&p));
  }

  priv.SetKey("renamed", "{}", d);
  clearAdopted(priv, d);
  ASSERT_FALSE(d.HasError());
  EXPECT_FALSE(priv.GetKey("adopted", d).has_value());
  EXPECT_FALSE(isAdopted(&priv));
  EXPECT_EQ(priv.GetKey("renamed", d), std::optional<std::string>("{}")) << "other keys stay";

  fw::PrivateState empty;
  clearAdopted(empty, d);  // clearing what is not there is no fault
  EXPECT_FALSE(d.HasError());
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace provider
