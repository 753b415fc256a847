/*
 * Tests the import helpers against a bare schema and an all-null state, checking the number
 * parsing, the exact error texts, which attributes are written and whether the adoption mark
 * appears in private state.
 */
#include "internal/provider/imports.h"

#include <gtest/gtest.h>

namespace provider {
namespace {

namespace fw = framework;

// Builds a schema that holds only the given top-level attributes, enough for the helpers to write
// into.
std::shared_ptr<const fw::Schema> schemaWith(std::map<std::string, fw::Attribute> attrs) {
  auto s = std::make_shared<fw::Schema>();
  s->block.attributes = std::move(attrs);
  return s;
}

fw::ImportStateResponse freshResponse(const std::shared_ptr<const fw::Schema>& s) {
  fw::ImportStateResponse resp;
  // The state starts as a null object of the schema's type, so a rejected import can be recognised
  // by the state still being null afterwards.
  resp.state = fw::Data(s, fw::Value::Null(s->ValueType()), "State");
  return resp;
}

bool isAdopted(const fw::ImportStateResponse& resp) {
  fw::Diagnostics d;
  // Reads the key the adoption mark is expected to use; a missing key or any value other than
  // "true" counts as not adopted.
  auto v = resp.private_state.GetKey("adopted", d);
  return v.has_value() && *v == "true";
}

TEST(ImportInt64ID, ParsesStrictlyAndMarksAdoption) {
  const auto s = schemaWith({{"id", fw::Int64Attribute().Computed()}, {"name", fw::StringAttribute().Required()}});
  // Strict parsing accepts a leading plus and leading zeros, so "+7" and "007" both give 7.
  // Surrounding spaces, fractions, zero, negatives, words and an empty ID all fail.
  struct Case {
    std::string id;
    std::optional<int64_t> want;
  } cases[] = {
      {"12", 12},
      {"+7", 7},
      {"007", 7},
      {"0", std::nullopt},
      {"-4", std::nullopt},
      {"4.5", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"word", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto resp = freshResponse(s);
    importInt64ID(fw::ImportStateRequest{c.id}, resp, "SSH key");
    if (!c.want) {
      ASSERT_EQ(resp.diagnostics.size(), 1u);
      EXPECT_EQ(resp.diagnostics.items()[0].summary, "Invalid ID: SSH key");
      // The error detail is expected to carry the raw ID wrapped in double quotes.
      EXPECT_EQ(resp.diagnostics.items()[0].detail, "Expected an ID, got \"" + c.id + "\".");
      // A rejected ID must leave the state untouched and unmarked.
      EXPECT_TRUE(resp.state.IsNull());
      EXPECT_FALSE(isAdopted(resp));
      continue;
    }
    EXPECT_FALSE(resp.diagnostics.HasError());
    EXPECT_TRUE(resp.state.GetAttribute(fw::Path::Root("id")).Equals(fw::Value::Int(*c.want)));
    // Attributes other than id must stay null after the import.
    EXPECT_TRUE(resp.state.GetAttribute(fw::Path::Root("name")).IsNull());
    EXPECT_TRUE(isAdopted(resp));
  }
}

TEST(ImportInt64Into, SetsTheNamedAttribute) {
  const auto s = schemaWith({{"server_id", fw::Int64Attribute().Required()}});
  auto resp = freshResponse(s);
  // The attribute name is passed in; here it is server_id rather than id, and the state is
  // expected to hold the number under that name.
  importInt64Into(fw::ImportStateRequest{"10867"}, resp, "server_id", "server firewall");
  EXPECT_FALSE(resp.diagnostics.HasError());
  EXPECT_TRUE(resp.state.GetAttribute(fw::Path::Root("server_id")).Equals(fw::Value::Int(10867)));
  EXPECT_TRUE(isAdopted(resp));

  auto bad = freshResponse(s);
  importInt64Into(fw::ImportStateRequest{"fw-1"}, bad, "server_id", "server firewall");
  ASSERT_EQ(bad.diagnostics.size(), 1u);
  EXPECT_EQ(bad.diagnostics.items()[0].summary, "Invalid ID: server firewall");
  EXPECT_EQ(bad.diagnostics.items()[0].detail, "Expected a server ID, got \"fw-1\".");
}

TEST(ImportServerScopedID, ScansServerAndSlot) {
  const auto s = schemaWith({{"server_id", fw::Int64Attribute().Required()}, {"id", fw::StringAttribute().Computed()}});
  // A space after the comma is tolerated and words after the slot are dropped, so both give slot
  // "scsi1". A space before the comma, an empty side, server 0 or a newline after the comma are
  // rejected.
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"10867,scsi1", true}, {"10867, scsi1", true}, {"10867,scsi1 extra", true}, {"10867 ,scsi1", false},
      {"10867,", false},     {",scsi1", false},      {"0,scsi1", false},          {"10867,\nscsi1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto resp = freshResponse(s);
    const auto got = importServerScopedID(fw::ImportStateRequest{c.id}, resp, "data disk", "10867,scsi1");
    EXPECT_EQ(got.ok, c.ok);
    if (!c.ok) {
      ASSERT_EQ(resp.diagnostics.size(), 1u);
      EXPECT_EQ(resp.diagnostics.items()[0].summary, "Invalid ID: data disk");
      // Only the fixed prefix of the detail is checked, not the quoted ID that follows it.
      EXPECT_NE(
          resp.diagnostics.items()[0].detail.find("Expected <server ID>,<slot name> - for example 10867,scsi1. Got "),
          std::string::npos);
      continue;
    }
    // Every accepted case must scan to the same server and slot.
    EXPECT_EQ(got.server_id, 10867);
    EXPECT_EQ(got.slot, "scsi1");
    EXPECT_TRUE(resp.state.GetAttribute(fw::Path::Root("id")).Equals(fw::Value::String("scsi1")));
    EXPECT_TRUE(isAdopted(resp));
  }
}

}  // namespace
}  // namespace provider
