// Request bodies, parameter records, enumerations and parameter texts.
#include <gtest/gtest.h>

#include <string>

#include "internal/klapi/bodies.h"
#include "internal/klapi/params.h"
#include "internal/klapi/records.h"

namespace klapi {
namespace {

// These concepts tell at compile time whether a parameter record has a project header member or an
// idempotency key member. The static_asserts below rely on them.
template <class T>
concept HasProjectHeader = requires(T p) { p.KalvoraProject; };
template <class T>
concept HasIdempotencyKey = requires(T p) { p.IdempotencyKey; };
// Holds only when operator== accepts an A and a B, so two enumeration types can be shown not to
// compare.
template <class A, class B>
concept Comparable = requires(A a, B b) { a == b; };

// A failed encode is reported as a non-fatal expectation and the text is still returned, so the
// caller's comparison also shows the mismatch.
template <class B>
std::string Body(const B& b) {
  std::string out;
  auto e = b.MarshalJSON(&out);
  EXPECT_TRUE(e.ok()) << e.Message();
  return out;
}

TEST(RequestBody, PresenceRules) {
  ServerCreateJSONRequestBody create;
  create.Image = "ubuntu";
  create.ServerTypeId = 3;
  // With only the two required members set, the output has just those two, so unset optional
  // members are left out rather than written as null.
  EXPECT_EQ(Body(create), R"({"image":"ubuntu","server_type_id":3})");

  // An empty list, an empty object and a false flag are all still written: presence depends on a
  // member being set, not on it being non-empty or true.
  create.Networks = std::vector<int64_t>{};
  create.SshKeys = std::vector<int64_t>{4, 5};
  create.Setup = std::map<std::string, std::string>{{"b", "2"}, {"a", "p<w>&d"}};
  create.PublicIpv4 = ServerCreateJSONRequestBody_PublicIpv4{};
  create.Gpus = std::vector<ServerCreateJSONRequestBody_Gpus_Item>{{1, "l40s"}};
  create.DiskType = ServerCreateJSONBodyDiskTypeLocal;
  create.AcceptLicense = false;
  EXPECT_EQ(Body(create), R"({"accept_license":false,"disk_type":"local","gpus":[{"count":1,"model":"l40s"}],)"
                          R"("image":"ubuntu","networks":[],"public_ipv4":{},"server_type_id":3,)"
                          R"("setup":{"a":"p\u003cw\u003e\u0026d","b":"2"},"ssh_keys":[4,5]})");

  ObjectStorageBucketCreateJSONRequestBody bucket;
  bucket.Name = "b";
  bucket.ObjectLock = false;
  EXPECT_EQ(Body(bucket), R"({"name":"b","object_lock":false})");

  // Required members are written even at their zero values: size_gb 0 and enabled false. A body
  // with no required members encodes as "{}".
  EXPECT_EQ(Body(ServerDiskCreateJSONRequestBody{}), R"({"size_gb":0})");
  EXPECT_EQ(Body(RouterOpenvpnSetJSONRequestBody{}), R"({"enabled":false})");
  EXPECT_EQ(Body(ServerNicUpdateJSONRequestBody{}), "{}");
}

TEST(RequestBody, FirewallRulesNullVersusEmpty) {
  ServerFirewallSetJSONRequestBody fw;
  // Rules is written even when unset, as null, unlike the optional members above. An empty set
  // list gives [] instead.
  EXPECT_EQ(Body(fw), R"({"enabled":false,"rules":null})");
  fw.Rules = std::vector<ServerFirewallSetJSONRequestBody_Rules_Item>{};
  EXPECT_EQ(Body(fw), R"({"enabled":false,"rules":[]})");
  ServerFirewallSetJSONRequestBody_Rules_Item rule;
  rule.Action = "accept";
  rule.Direction = "in";
  rule.Enabled = false;
  fw.Rules->push_back(rule);
  fw.PolicyIn = "drop";
  EXPECT_EQ(Body(fw),
            R"({"enabled":false,"policy_in":"drop","rules":[{"action":"accept","direction":"in","enabled":false}]})");
}

TEST(RequestBody, ListsOfEnumerationsAndSecrets) {
  ServerBackupPolicySetJSONRequestBody bp;
  bp.Enabled = true;
  bp.Days = std::vector<ServerBackupPolicySetJSONBodyDays>{ServerBackupPolicySetJSONBodyDaysMon,
                                                           ServerBackupPolicySetJSONBodyDays("xyz")};
  bp.Times = std::vector<std::string>{};
  // An enumeration list keeps a text outside the known set ("xyz") exactly as given.
  EXPECT_EQ(Body(bp), R"({"days":["mon","xyz"],"enabled":true,"times":[]})");

  ServerResetPasswordJSONRequestBody pw;
  pw.Password = "a<b>&\"c\xE2\x80\xA8";
  std::string out = Body(pw);
  EXPECT_EQ(out, R"({"password":"a\u003cb\u003e\u0026\"c\u2028"})");
  json::Node n;
  ASSERT_TRUE(json::Parse(out, &n).ok());
  EXPECT_EQ(n.Find("password")->string_value(), pw.Password);
}

TEST(ParamRecords, MembersInTheApisOrder) {
  // Designated initialisers must follow the declared order, so these only
  // compile with the members in the order the API gives.
  ServerTypeHostListParams hosts{.GpuModel = "l40s",
                                 .Gpus = 1,
                                 .Cores = 2,
                                 .MemoryMb = 4096,
                                 .DiskGb = 50,
                                 .DiskType = ServerTypeHostListParamsDiskTypeCeph,
                                 .KalvoraProject = 9};
  AccountProjectCostsGetParams costs{.Start = json::DateTime{},
                                     .End = json::DateTime{},
                                     .Granularity = AccountProjectCostsGetParamsGranularityDaily,
                                     .KalvoraProject = 1};
  ServerDeleteParams del{.ReleaseIps = false, .KalvoraProject = 1, .IdempotencyKey = "k"};
  ServerMetricsGetParams metrics{.Start = {},
                                 .End = {},
                                 .Step = 60,
                                 .Type = "cpu",
                                 .Aggregation = ServerMetricsGetParamsAggregationMax,
                                 .KalvoraProject = 1};
  ObjectStorageUsageGetParams usage{.Start = json::Date{2026, 1, 1}, .End = json::Date{2026, 1, 31}};
  ProjectCostsServersGetParams servers{.Start = {}, .End = {}, .Granularity = {}, .ServerId = 3, .KalvoraProject = 1};
  EXPECT_EQ(*hosts.DiskType, ServerTypeHostListParamsDiskTypeCeph);
  EXPECT_FALSE(*del.ReleaseIps);
  EXPECT_TRUE(costs.Start.has_value());
  EXPECT_TRUE(metrics.Step.has_value());
  EXPECT_TRUE(usage.End.has_value());
  EXPECT_TRUE(servers.ServerId.has_value());

  // Only some parameter records have the project header or the idempotency key; these assertions
  // fix which records have which.
  static_assert(!HasProjectHeader<AccountProjectListParams>);
  static_assert(!HasProjectHeader<ObjectStorageUsageGetParams>);
  static_assert(!HasProjectHeader<AccountProjectCreateParams>);
  static_assert(HasProjectHeader<AccountProjectGetParams>);
  static_assert(!HasIdempotencyKey<AccountProjectGetParams>);
  static_assert(HasIdempotencyKey<ObjectStorageSetParams>);
  static_assert(!HasProjectHeader<ObjectStorageSetParams>);
  NetworkListParams nl{.SkipVmCount = NetworkListParamsSkipVmCountN1, .KalvoraProject = {}};
  // The enumeration member N1 goes into a query as the text "1".
  EXPECT_EQ(ParamText(*nl.SkipVmCount), "1");
}

TEST(ParamText, EveryKind) {
  EXPECT_EQ(ParamText(int64_t{-42}), "-42");
  EXPECT_EQ(ParamText(int64_t{9223372036854775807}), "9223372036854775807");
  EXPECT_EQ(ParamText(false), "false");
  EXPECT_EQ(ParamText(true), "true");
  EXPECT_EQ(ParamText(std::string("")), "");
  EXPECT_EQ(ParamText(std::string("a b&c")), "a b&c");  // escaping is the URL builder's job
  // An offset of 3600 seconds is written as +01:00, keeping the value's own offset instead of
  // converting it to UTC.
  EXPECT_EQ(ParamText(json::DateTime::FromCivil(2026, 3, 1, 8, 30, 0, 0, 3600)), "2026-03-01T08:30:00+01:00");
  // 120000000 nanoseconds gives the fraction .12 with trailing zeros trimmed, and the default
  // offset is written as Z.
  EXPECT_EQ(ParamText(json::DateTime::FromCivil(2026, 3, 1, 8, 30, 0, 120000000)), "2026-03-01T08:30:00.12Z");
  EXPECT_EQ(ParamText(json::Date{2026, 3, 1}), "2026-03-01");
  EXPECT_EQ(ParamText(ProjectCostsGetParamsGranularityHourly), "hourly");
}

// Valid needs an exact match with a known text. A different case, a trailing space, a prefix, "01"
// for "1", an empty text and a default-constructed value all fail.
TEST(Enumerations, ValidIsExact) {
  struct Case {
    bool got;
    bool want;
  } cases[] = {
      {ProjectStatus("Active").Valid(), true},
      {ProjectStatus("active").Valid(), false},
      {TaskStatus("succeeded").Valid(), true},
      {TaskStatus("succeeded ").Valid(), false},
      {TaskStatus("Succeeded").Valid(), false},
      {TaskStatus("succ").Valid(), false},
      {NetworkListParamsSkipVmCount("1").Valid(), true},
      {NetworkListParamsSkipVmCount("true").Valid(), false},
      {NetworkListParamsSkipVmCount("01").Valid(), false},
      {ServerStatus("").Valid(), false},
      {ServerStatusPendingReboot.Valid(), true},
      {RouterFirewallRuleProtocolTcpUdp.Valid(), true},
      {ImageType().Valid(), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
  EXPECT_EQ(ServerStatusPendingReboot.str(), "pending_reboot");
  // Distinct types: the same text in two enumerations does not compare.
  static_assert(!Comparable<FirewallPolicyIn, FirewallPolicyOut>);
  static_assert(Comparable<FirewallPolicyIn, FirewallPolicyIn>);
  // There is no implicit conversion from std::string, so a plain string cannot stand where a
  // TaskStatus is expected.
  static_assert(!std::is_convertible_v<std::string, TaskStatus>);
}

}  // namespace
}  // namespace klapi
