/*
 * Drives the object storage data source through the harness with scripted replies for its two
 * routes: full storage with limits and no buckets, then null limits with two buckets, then one
 * failing route at a time.
 */
#include "internal/provider/object_storage_data_source.h"

#include <gtest/gtest.h>

#include "internal/provider/object_storage_test_util.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kBuckets = "/object-storage/buckets";

// Builds the JSON of one bucket. The default created_at has a fraction and a +01:00 offset, so the
// expected state shows both the dropped fraction and the kept offset.
std::string bucketJSON(const std::string& name, bool lock = false, const std::string& versioning = "off",
                       const std::string& created = "\"2026-01-02T03:04:05.678+01:00\"") {
  return R"({"name":")" + name + R"(","object_lock":)" + (lock ? "true" : "false") + R"(,"versioning":")" + versioning +
         R"(","created_at":)" + created + R"(,"objects":0,"size_bytes":0})";
}

TEST(ObjectStorageDataSource, ReadsStorageAndBuckets) {
  ProviderHarness h;
  ASSERT_FALSE(h.configure().HasError());
  ScriptedStorage s(h);
  // 2199023255552 is 2 × 2^40, matching reserved_tb 2. The %s is a plain placeholder filled in by
  // withLimits, not a format string.
  const std::string storage =
      R"({"endpoint":"https://s3.example","region":"r1","max_buckets":10,"reserved_tb":2,"reserved_bytes":2199023255552,"reserved_at_max":false,"reservation_limits":%s})";
  auto withLimits = [&](const std::string& limits) {
    std::string t = storage;
    t.replace(t.find("%s"), 2, limits);
    return t;
  };

  s.on("GET /object-storage", Reply::Status(200, data(withLimits(R"({"min_tb":1,"max_tb":100,"step_tb":5})"))));
  s.on("GET " + kBuckets, Reply::Status(200, data("[]")));
  auto out = h.readData("kalvora_object_storage", {});
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.state.Attr("endpoint").Equals(Value::String("https://s3.example")));
  EXPECT_TRUE(out.state.Attr("reserved_bytes").Equals(Value::Int(int64_t{2} << 40)));
  EXPECT_TRUE(out.state.Attr("reservation_limits").Attr("step_tb").Equals(Value::Int(5)));
  ASSERT_TRUE(out.state.Attr("buckets").IsKnown());
  EXPECT_EQ(out.state.Attr("buckets").Elements().size(), 0u);  // empty, never null

  s.clear("GET /object-storage");
  s.clear("GET " + kBuckets);
  s.on("GET /object-storage", Reply::Status(200, data(withLimits("null"))));
  // Bucket b has empty versioning and the zero time, so both come back null. It is listed before a
  // to show that the order is not sorted.
  s.on("GET " + kBuckets, Reply::Status(200, data("[" + bucketJSON("b", false, "", "\"0001-01-01T00:00:00Z\"") + "," +
                                                  bucketJSON("a", true, "enabled") + "]")));
  out = h.readData("kalvora_object_storage", {});
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.state.Attr("reservation_limits").IsNull());
  const auto rows = out.state.Attr("buckets").Elements();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].Attr("name").Equals(Value::String("b")));  // in the answer's order
  EXPECT_TRUE(rows[0].Attr("versioning").IsNull());
  EXPECT_TRUE(rows[0].Attr("created_at").IsNull());
  EXPECT_TRUE(rows[1].Attr("created_at").Equals(Value::String("2026-01-02T03:04:05+01:00")));

  struct Case {
    std::string route;
    Reply reply;
    std::string summary;
  };
  const std::vector<Case> failures = {
      {"GET /object-storage", Reply::Problem(404, "not_found"), "The project is unavailable"},
      {"GET /object-storage", Reply::Problem(403, "forbidden"), "Could not read the object storage"},
      {"GET " + kBuckets, Reply::Problem(403, "forbidden"), "Could not list the buckets"},
  };
  // Each case breaks one route and then restores its success reply, so the next case fails only on
  // its own route.
  for (const auto& c : failures) {
    s.clear(c.route);
    s.on(c.route, c.reply);
    out = h.readData("kalvora_object_storage", {});
    EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{c.summary});
    s.clear(c.route);
    s.on(c.route, c.route == "GET /object-storage" ? Reply::Status(200, data(withLimits("null")))
                                                   : Reply::Status(200, data("[]")));
  }
}

}  // namespace
}  // namespace provider
