/*
 * Case tables for the import ID grammar. The strict integer must accept only a sign and digits
 * within int64, and the server-scoped scan must behave like a formatted read.
 */
#include "internal/provider/import_ids.h"

#include <gtest/gtest.h>

namespace provider {
namespace {

TEST(ParseInt64Strict, AcceptsOnlySignAndDigits) {
  struct Case {
    std::string in;
    std::optional<int64_t> want;
  } cases[] = {
      {"12", 12},
      {"+7", 7},
      {"007", 7},
      {"-4", -4},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"4.5", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"word", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt64Strict(c.in), c.want) << c.in;
}

TEST(ScanServerScopedID, ScansLikeAFormattedRead) {
  struct Case {
    std::string in;
    bool ok;
    int64_t server = 0;
    std::string slot;
  } cases[] = {
      {"10867,scsi1", true, 10867, "scsi1"},
      {"10867, scsi1", true, 10867, "scsi1"},
      {"  10867,scsi1", true, 10867, "scsi1"},
      {"10867,scsi1 trailing words", true, 10867, "scsi1"},
      {"10867,scsi1\nmore", true, 10867, "scsi1"},
      {"+5,net1", true, 5, "net1"},
      {"0,net1", true, 0, "net1"},  // the range is the caller's test
      {"10867 ,scsi1", false, 0, ""},
      {"10867,", false, 0, ""},
      {"10867,   ", false, 0, ""},
      {",scsi1", false, 0, ""},
      {"10867", false, 0, ""},
      {"10867,\nscsi1", false, 0, ""},
      {"\n10867,scsi1", false, 0, ""},
      {"10867,\r\nscsi1", false, 0, ""},
      {"99999999999999999999,scsi1", false, 0, ""},
      {"abc,scsi1", false, 0, ""},
  };
  for (const auto& c : cases) {
    const auto got = ScanServerScopedID(c.in);
    ASSERT_EQ(got.has_value(), c.ok) << c.in;
    if (got) {
      EXPECT_EQ(got->server_id, c.server) << c.in;
      EXPECT_EQ(got->slot, c.slot) << c.in;
    }
  }
}

}  // namespace
}  // namespace provider
