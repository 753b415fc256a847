// Decoding and encoding of the response records: presence rules, undeclared
// members, error texts and the plain record MeteredPrice.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "internal/klapi/records.h"

namespace klapi {
namespace {

// A failed encode is a non-fatal expectation carrying the error message. The returned text then
// also fails the caller's comparison.
template <class R>
std::string Encode(const R& r) {
  std::string out;
  auto e = r.MarshalJSON(&out);
  EXPECT_TRUE(e.ok()) << e.Message();
  return out;
}

// A server answer with every member, undeclared members at the top, inside an
// element of gpus and inside an address of ips; keys out of order and spaced.
constexpr char kServerIn[] = R"({
  "name": "web-1", "id": 4294967296, "admin_user": "root",
  "cores": 4, "disk_gb": 80, "disk_type": "ceph", "gpu_package": "l40s-1",
  "gpus": [{"model": "l40s", "count": 1, "vendor": "nv"}],
  "host": "node-1", "image": "ubuntu-24.04", "image_name": "Ubuntu 24.04",
  "ips": [{"address": "203.0.113.5", "gateway": "203.0.113.1", "id": 77,
           "netmask": "255.255.255.128", "prefix": "/25", "primary": true,
           "server_id": 4294967296, "rdns": "web.example.com"}],
  "ipv4": "203.0.113.5", "ipv6": "", "is_router": false, "memory_mb": 8192,
  "pending_reboot": true, "plan_id": 12, "power": true,
  "server_type": "Vantor Server", "server_type_id": 3, "setup_failed": false,
  "ssh_key_fingerprints": ["SHA256:abc"], "status": "running",
  "tags": ["a<b", "prod"], "uptime_seconds": 3600,
  "zone": {"name": "fra", "weight": 1.50, "list": [1e2, null, "x"]},
  "ID": 5
})";

constexpr char kServerOut[] =
    R"({"ID":5,"admin_user":"root","cores":4,"disk_gb":80,"disk_type":"ceph","gpu_package":"l40s-1",)"
    R"("gpus":[{"count":1,"model":"l40s","vendor":"nv"}],"host":"node-1","id":4294967296,)"
    R"("image":"ubuntu-24.04","image_name":"Ubuntu 24.04",)"
    R"("ips":[{"address":"203.0.113.5","gateway":"203.0.113.1","id":77,"netmask":"255.255.255.128",)"
    R"("prefix":"/25","primary":true,"rdns":"web.example.com","server_id":4294967296}],)"
    R"("ipv4":"203.0.113.5","ipv6":"","is_router":false,"memory_mb":8192,"name":"web-1",)"
    R"("pending_reboot":true,"plan_id":12,"power":true,"server_type":"Vantor Server","server_type_id":3,)"
    R"("setup_failed":false,"ssh_key_fingerprints":["SHA256:abc"],"status":"running",)"
    R"("tags":["a\u003cb","prod"],"uptime_seconds":3600,)"
    R"("zone":{"list":[100,null,"x"],"name":"fra","weight":1.5}})";

TEST(ResponseRecord, AllMembersRoundTripWithUndeclaredMembers) {
  Server s;
  auto e = s.UnmarshalJSON(kServerIn);
  ASSERT_TRUE(e.ok()) << e.Message();
  // 4294967296 is 2^32, one more than an unsigned 32-bit value can hold, so the id is decoded as a
  // 64-bit integer.
  EXPECT_EQ(s.Id, 4294967296);
  EXPECT_EQ(s.Status, ServerStatusRunning);
  ASSERT_TRUE(s.Gpus.has_value());
  ASSERT_EQ(s.Gpus->size(), 1u);
  // Undeclared members stay with the record that carried them.
  EXPECT_EQ((*s.Gpus)[0].Get("vendor"), json::Value("nv"));
  // "vendor" came inside a gpus element, so it is kept by that element and not by the top-level
  // record.
  EXPECT_FALSE(s.Get("vendor").has_value());
  EXPECT_EQ((*s.Ips)[0].Get("rdns"), json::Value("web.example.com"));
  // Undeclared numbers are kept as doubles, hence 5.0. Key matching is case-sensitive, so "ID"
  // does not touch Id.
  EXPECT_EQ(s.Get("ID"), json::Value(5.0));
  EXPECT_EQ(s.Id, 4294967296);  // "ID" is not "id"
  EXPECT_EQ(Encode(s), kServerOut);

  // Decoding the written text gives the same text again.
  Server again;
  // Decoding the written text and writing it again gives the same text, so the encoding is a fixed
  // point.
  ASSERT_TRUE(again.UnmarshalJSON(kServerOut).ok());
  EXPECT_EQ(Encode(again), kServerOut);
}

TEST(ResponseRecord, AllNullAnswerFollowsPresenceRules) {
  Server s;
  s.AdminUser = "keep";
  s.Id = 9;
  s.Power = true;
  s.Cores = 4;
  s.Tags = std::vector<std::string>{"x"};
  // Every declared member arrives as null. Id, AdminUser and Power were set beforehand to show
  // which members a null leaves alone.
  auto e = s.UnmarshalJSON(R"({"admin_user":null,"cores":null,"disk_gb":null,"disk_type":null,
    "gpu_package":null,"gpus":null,"host":null,"id":null,"image":null,"image_name":null,"ips":null,
    "ipv4":null,"ipv6":null,"is_router":null,"memory_mb":null,"name":null,"pending_reboot":null,
    "plan_id":null,"power":null,"server_type":null,"server_type_id":null,"setup_failed":null,
    "ssh_key_fingerprints":null,"status":null,"tags":null,"uptime_seconds":null})");
  ASSERT_TRUE(e.ok()) << e.Message();
  // Required members keep their values; nullable ones are written as null;
  // optional lists are left out.
  EXPECT_EQ(Encode(s), R"({"admin_user":"keep","cores":null,"disk_gb":null,"disk_type":null,"gpu_package":null,)"
                       R"("host":null,"id":9,"image":null,"image_name":"","ipv4":"","ipv6":"","is_router":false,)"
                       R"("memory_mb":null,"name":"","pending_reboot":false,"plan_id":null,"power":true,)"
                       R"("server_type":"","server_type_id":null,"setup_failed":false,"status":"",)"
                       R"("uptime_seconds":null})");
  // The answer had no undeclared members, so the store for them stays unset instead of becoming an
  // empty map.
  EXPECT_FALSE(s.AdditionalProperties.has_value());
}

TEST(ResponseRecord, EmptyListsAreWrittenMissingOnesAreNot) {
  Server s;
  // Empty lists are kept as set-but-empty, unlike a missing or null list.
  ASSERT_TRUE(s.UnmarshalJSON(R"({"gpus":[],"tags":[],"ips":[null]})").ok());
  ASSERT_TRUE(s.Tags.has_value());
  EXPECT_TRUE(s.Tags->empty());
  ASSERT_EQ(s.Ips->size(), 1u);  // a null element is a fresh element
  std::string out = Encode(s);
  EXPECT_NE(out.find(R"("gpus":[])"), std::string::npos);
  EXPECT_NE(out.find(R"("tags":[])"), std::string::npos);
  // The default element is written with its required members at their zero values and without
  // server_id.
  EXPECT_NE(out.find(R"("ips":[{"address":"","gateway":"","id":0,"netmask":"","prefix":"","primary":false}])"),
            std::string::npos);
  // A list absent from the answer stays unset and is not written at all.
  EXPECT_EQ(out.find("ssh_key_fingerprints"), std::string::npos);
}

TEST(ResponseRecord, NullAndEmptyObjectLeaveRecordUnchanged) {
  // Both null and an empty object decode as no-ops. The declared Id and the undeclared "kept" both
  // survive.
  for (const char* in : {"null", " {} "}) {
    Task t;
    t.Id = "t1";
    t.Set("kept", json::Value(true));
    ASSERT_TRUE(t.UnmarshalJSON(in).ok()) << in;
    EXPECT_EQ(t.Id, "t1");
    EXPECT_EQ(t.Get("kept"), json::Value(true));
  }
}

TEST(ResponseRecord, NonObjectInputGivesTheReadersErrorUnwrapped) {
  // Includes non-object values, an unfinished object, trailing content after an object and empty
  // input. Each fails in the reader itself.
  for (const char* in : {"[]", "\"x\"", "12", "true", "{", "{} {}", ""}) {
    Task t;
    t.Id = "t1";
    auto e = t.UnmarshalJSON(in);
    ASSERT_FALSE(e.ok()) << in;
    // The message starts with the reader's "json: " and has no key prefix. The ParseError can
    // still be reached through As, and the record keeps its prior Id.
    EXPECT_EQ(e.Message().rfind("json: ", 0), 0u) << in << ": " << e.Message();
    EXPECT_NE(e.As<json::ParseError>(), nullptr);
    EXPECT_EQ(t.Id, "t1");
  }
}

// A member of the wrong kind fails with "error reading '<key>': " in front of the reader's
// message. Nested records chain their keys from the outside in.
TEST(ResponseRecord, MemberKindErrorsNameTheKey) {
  struct Case {
    const char* in;
    const char* prefix;
  } cases[] = {
      {R"({"id":"12"})", "error reading 'id': json: "},
      {R"({"id":1.5})", "error reading 'id': json: "},
      {R"({"id":1e3})", "error reading 'id': json: "},
      {R"({"id":9223372036854775808})", "error reading 'id': json: "},
      {R"({"power":"true"})", "error reading 'power': json: "},
      {R"({"name":7})", "error reading 'name': json: "},
      {R"({"status":1})", "error reading 'status': json: "},
      {R"({"tags":"a"})", "error reading 'tags': json: "},
      {R"({"tags":[1]})", "error reading 'tags': json: "},
      {R"({"gpus":[{"count":"1"}]})", "error reading 'gpus': error reading 'count': json: "},
      {R"({"ips":[5]})", "error reading 'ips': json: "},
  };
  for (const auto& c : cases) {
    Server s;
    auto e = s.UnmarshalJSON(c.in);
    ASSERT_FALSE(e.ok()) << c.in;
    EXPECT_EQ(e.Message().rfind(c.prefix, 0), 0u) << c.in << ": " << e.Message();
    // The reader's ParseError can still be reached through the key prefixes.
    EXPECT_NE(e.As<json::ParseError>(), nullptr) << c.in;  // cause reachable
  }
  ServerDeleted d;
  // Elements of released_ips give their own key, 'id', after the outer key.
  EXPECT_EQ(d.UnmarshalJSON(R"({"released_ips":[{"id":"1"}]})")
                .Message()
                .rfind("error reading 'released_ips': error reading 'id': ", 0),
            0u);
}

TEST(ResponseRecord, NestedErrorsReadOutsideIn) {
  Pricing p;
  auto e = p.UnmarshalJSON(R"({"plans":[{"id":1,"price":"7"}]})");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.Message().rfind("error reading 'plans': error reading 'price': json: ", 0), 0u) << e.Message();
  Problem pr;
  e = pr.UnmarshalJSON(R"({"code":"x","invalid_params":[{"name":1}]})");
  EXPECT_EQ(e.Message().rfind("error reading 'invalid_params': error reading 'name': ", 0), 0u) << e.Message();
  Task t;
  e = t.UnmarshalJSON(R"({"error":{"code":5}})");
  EXPECT_EQ(e.Message().rfind("error reading 'error': error reading 'code': ", 0), 0u) << e.Message();
  // An array where the nested error record is expected fails at the 'error' level with the
  // reader's text directly after it.
  e = t.UnmarshalJSON(R"({"error":[]})");
  EXPECT_EQ(e.Message().rfind("error reading 'error': json: ", 0), 0u) << e.Message();
}

// Undeclared members are replaced as a whole, and only when an answer brings at least one. Trace:
// {a,b} then {id} keeps a, then {c} drops a and b and leaves only c.
TEST(ResponseRecord, UndeclaredMembersAreReplacedOnlyWhenNewOnesArrive) {
  Disk d;
  ASSERT_TRUE(d.UnmarshalJSON(R"({"id":"scsi1","a":1,"b":null})").ok());
  // A held null is found as a present, empty Value, which is different from the missing "c".
  EXPECT_EQ(d.Get("b"), json::Value());  // a held null is found
  EXPECT_FALSE(d.Get("c").has_value());
  ASSERT_TRUE(d.UnmarshalJSON(R"({"id":"scsi2"})").ok());
  EXPECT_EQ(d.Get("a"), json::Value(1.0));
  ASSERT_TRUE(d.UnmarshalJSON(R"({"c":true})").ok());
  EXPECT_FALSE(d.Get("a").has_value());
  EXPECT_EQ(Encode(d), R"({"c":true,"id":"scsi2","is_system":false})");
  d.Set("b", json::Value());
  // Set with a null Value is written out as "b":null.
  EXPECT_EQ(Encode(d), R"({"b":null,"c":true,"id":"scsi2","is_system":false})");
}

TEST(ResponseRecord, UndeclaredNumbersAreDoubles) {
  Disk d;
  // 9007199254740993 is 2^53+1, which a double cannot hold, so it rounds to 2^53. 1e-400
  // underflows to 0.
  ASSERT_TRUE(d.UnmarshalJSON(R"({"big":9007199254740993,"n":1.50,"e":1e2,"tiny":1e-400})").ok());
  EXPECT_EQ(d.Get("big"), json::Value(9007199254740992.0));
  EXPECT_EQ(Encode(d), R"({"big":9007199254740992,"e":100,"id":"","is_system":false,"n":1.5,"tiny":0})");

  // 1e999 overflows a double and fails. The prefix here is "error unmarshaling field huge",
  // without quotes, which differs from the one used for declared members.
  auto e = d.UnmarshalJSON(R"({"id":"x","huge":1e999})");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.Message().rfind("error unmarshaling field huge: json: ", 0), 0u) << e.Message();
}

TEST(ResponseRecord, RepeatedKeyTakesTheLaterValue) {
  SshKey k;
  // When a key is repeated, the later value wins, so id ends up 2. A null public_key leaves the
  // member unset, yet it is still written as null.
  ASSERT_TRUE(k.UnmarshalJSON(R"({"id":1,"name":"a","id":2,"public_key":null})").ok());
  EXPECT_EQ(k.Id, 2);
  EXPECT_FALSE(k.PublicKey.has_value());
  EXPECT_EQ(Encode(k), R"({"id":2,"name":"a","public_key":null})");
}

TEST(ResponseRecord, SetOverridesDeclaredMemberOnce) {
  Ip ip;
  ip.Id = 7;
  // Setting an undeclared member under a declared key overrides the declared value in the output.
  // "id" is written once, as "override", not 7.
  ip.Set("id", json::Value("override"));
  ip.Set("<", json::Value(1));
  std::string out = Encode(ip);
  // The key "<" is escaped like a value and sorts ahead of the lowercase keys.
  EXPECT_EQ(out, R"({"\u003c":1,"address":"","gateway":"","id":"override","netmask":"","prefix":"","primary":false})");
}

TEST(ResponseRecord, GetLeavesRecordUnchanged) {
  // Get on a const record leaves it unchanged and creates no store for undeclared members.
  const Ip ip;
  EXPECT_FALSE(ip.Get("x").has_value());
  EXPECT_FALSE(ip.AdditionalProperties.has_value());
}

TEST(ResponseRecord, DateTimesKeepOffsetAndDropZeroFraction) {
  Task t;
  ASSERT_TRUE(t.UnmarshalJSON(R"({"id":"t","created_at":"2026-01-02T10:00:00.500Z",
      "updated_at":"2026-01-02T12:00:00+02:00"})")
                  .ok());
  std::string out = Encode(t);
  // .500 is written as .5, and +02:00 is kept rather than converted to UTC. Nullable members that
  // were absent are written as null.
  EXPECT_EQ(out, R"({"created_at":"2026-01-02T10:00:00.5Z","error":null,"id":"t","is_terminal":false,"poll":null,)"
                 R"("status":"","updated_at":"2026-01-02T12:00:00+02:00"})");
  t.CreatedAt = json::DateTime::FromCivil(2026, 1, 2, 10, 0, 0);
  // A time with no fraction is written without a fractional part.
  EXPECT_NE(Encode(t).find(R"("created_at":"2026-01-02T10:00:00Z")"), std::string::npos);

  // Both a text that is not a time and a number fail, and the error names the key.
  auto e = t.UnmarshalJSON(R"({"created_at":"yesterday"})");
  EXPECT_EQ(e.Message().rfind("error reading 'created_at': ", 0), 0u);
  e = t.UnmarshalJSON(R"({"created_at":1})");
  EXPECT_EQ(e.Message().rfind("error reading 'created_at': ", 0), 0u);
}

TEST(ResponseRecord, EncodingFailuresNameTheKeyAndGiveNoBytes) {
  std::string out = "untouched";
  Pricing p;
  // A NaN price cannot be written as JSON. The error chains 'plans' and then 'price', and out
  // keeps its earlier content.
  p.Plans = std::vector<Plan>(1);
  (*p.Plans)[0].Price = std::nan("");
  auto e = p.MarshalJSON(&out);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.Message().rfind("error marshaling 'plans': error marshaling 'price': json: ", 0), 0u) << e.Message();
  EXPECT_EQ(out, "untouched");

  ObjectStorageBucket b;
  // Year 10000 does not fit a four-digit RFC 3339 year, so encoding fails and the error names
  // created_at.
  b.CreatedAt = json::DateTime::FromCivil(10000, 1, 1, 0, 0, 0);
  e = b.MarshalJSON(&out);
  EXPECT_EQ(e.Message().rfind("error marshaling 'created_at': ", 0), 0u) << e.Message();

  Disk d;
  // An infinite undeclared number also fails, and the error names its key.
  d.Set("w", json::Value(HUGE_VAL));
  e = d.MarshalJSON(&out);
  EXPECT_EQ(e.Message().rfind("error marshaling 'w': ", 0), 0u) << e.Message();
  d.Set("%w", json::Value(HUGE_VAL));
  // 'w' is erased so that only '%w' can fail. The message shows the '%' key as it stands, not as a
  // format directive.
  d.AdditionalProperties->erase("w");
  e = d.MarshalJSON(&out);
  EXPECT_EQ(e.Message().rfind("error marshaling '%w': json: ", 0), 0u) << e.Message();
  EXPECT_EQ(out, "untouched");
}

TEST(TaskAndProblem, PresenceAndKinds) {
  Task t;
  auto e = t.UnmarshalJSON(R"({"id":17})");
  // Task ids are strings, so a numeric id is a kind error.
  EXPECT_EQ(e.Message().rfind("error reading 'id': ", 0), 0u);

  Task t2;
  ASSERT_TRUE(t2.UnmarshalJSON(R"({"id":"a","is_terminal":true,"status":"exploded","error":null})").ok());
  // An error of null leaves the member unset, but it is still written as null. A status outside
  // the known set is kept as it is, and Valid reports false.
  EXPECT_FALSE(t2.Error.has_value());
  EXPECT_FALSE(t2.Status.Valid());
  EXPECT_EQ(t2.Status.str(), "exploded");
  EXPECT_EQ(Encode(t2),
            R"({"created_at":null,"error":null,"id":"a","is_terminal":true,"poll":null,"status":"exploded",)"
            R"("updated_at":null})");

  Task_Error te;
  ASSERT_TRUE(te.UnmarshalJSON("{}").ok());
  // Task_Error has no required members, so an empty record encodes as "{}".
  EXPECT_EQ(Encode(te), "{}");

  Problem p;
  ASSERT_TRUE(p.UnmarshalJSON(R"({"title":"x","invalid_params":[],"blockers":{"ips":2,"volumes":3}})").ok());
  EXPECT_EQ(p.Code, "");
  // Blockers fills its known counts, leaves the missing ones at zero and keeps "volumes" as an
  // undeclared member.
  EXPECT_EQ(p.Blockers->Ips, 2);
  EXPECT_EQ(p.Blockers->Servers, 0);
  EXPECT_EQ(p.Blockers->Get("volumes"), json::Value(3.0));
  EXPECT_EQ(Encode(p), R"({"blockers":{"ips":2,"isos":0,"networks":0,"server_images":0,"servers":0,"volumes":3},)"
                       R"("code":"","invalid_params":[],"request_id":"","status":0,"title":"x","type":""})");
  Problem p2;
  // status must be a number; the text "409" is refused.
  EXPECT_FALSE(p2.UnmarshalJSON(R"({"status":"409"})").ok());
  ASSERT_TRUE(p2.UnmarshalJSON(R"({"invalid_params":null})").ok());
  // A null invalid_params leaves the list unset, so it is not written.
  EXPECT_EQ(Encode(p2).find("invalid_params"), std::string::npos);
}

TEST(PricingRecord, MeteredPricesMatchWithoutCase) {
  Pricing p;
  // Metered price keys are matched without regard to case. null and {} both give an empty
  // MeteredPrice, and the undeclared "currency" is dropped rather than kept.
  auto e = p.UnmarshalJSON(R"({"metered":{
      "cpu":{"HOURLY":0.01,"Monthly":7,"currency":"EUR"},
      "ram":null, "disk":{}, "ip":{"hourly":null,"monthly":2.5},
      "gpu":{"hourly":1,"HOURLY":2}}, "pricing_mode":"sliders"})");
  ASSERT_TRUE(e.ok()) << e.Message();
  const auto& m = *p.Metered;
  EXPECT_EQ(m.at("cpu"), (MeteredPrice{0.01, 7.0}));
  EXPECT_EQ(m.at("ram"), MeteredPrice{});
  EXPECT_EQ(m.at("disk"), MeteredPrice{});
  EXPECT_EQ(m.at("ip"), (MeteredPrice{std::nullopt, 2.5}));
  // "hourly" and "HOURLY" both match, and the later one in the text wins, giving 2.
  EXPECT_EQ(m.at("gpu").Hourly, 2.0);  // the later match counts
  // Unset prices are left out of each entry, so an entry that was null or empty is written as {}.
  EXPECT_EQ(Encode(p), R"({"limits":null,"metered":{"cpu":{"hourly":0.01,"monthly":7},"disk":{},"gpu":{"hourly":2},)"
                       R"("ip":{"monthly":2.5},"ram":{}},"pricing_mode":"sliders","server_type_id":null})");

  Pricing empty;
  ASSERT_TRUE(empty.UnmarshalJSON(R"({"metered":{}})").ok());
  EXPECT_NE(Encode(empty).find(R"("metered":{})"), std::string::npos);
  ASSERT_TRUE(empty.UnmarshalJSON(R"({"metered":null})").ok());
  // A null metered map leaves the member unset, and it is left out of the output.
  EXPECT_EQ(Encode(empty), R"({"limits":null,"pricing_mode":"","server_type_id":null})");

  for (const char* bad : {R"({"metered":{"cpu":"1"}})", R"({"metered":{"cpu":{"hourly":"1"}}})", R"({"metered":[]})"}) {
    Pricing q;
    e = q.UnmarshalJSON(bad);
    ASSERT_FALSE(e.ok()) << bad;
    // Kind errors inside metered stop at the 'metered' level, with the reader's text straight
    // after it and no inner key.
    EXPECT_EQ(e.Message().rfind("error reading 'metered': json: ", 0), 0u) << e.Message();
  }
}

TEST(PricingRecord, NestedRecordsAndKinds) {
  Pricing p;
  ASSERT_TRUE(p.UnmarshalJSON(R"({"plans":[{"id":1,"price":7,"x":1},{"price":7.25}],
      "limits":{"cpu":8,"extra":true},"gpu_packages":[{"key":"a","backup_price":3}]})")
                  .ok());
  // An integer price of 7 is taken as the double 7.0.
  EXPECT_EQ((*p.Plans)[0].Price, 7.0);
  EXPECT_EQ((*p.Plans)[1].Price, 7.25);
  EXPECT_EQ((*p.Plans)[0].Get("x"), json::Value(1.0));
  EXPECT_EQ(p.Limits->Get("extra"), json::Value(true));
  EXPECT_FALSE(p.Get("extra").has_value());
  // limits.cpu must be an integer and plans[].id must be a number, so 1.5 and "1" fail.
  EXPECT_FALSE(p.UnmarshalJSON(R"({"limits":{"cpu":1.5}})").ok());
  EXPECT_FALSE(p.UnmarshalJSON(R"({"plans":[{"id":"1"}]})").ok());

  ServerTypeHosts h;
  ASSERT_TRUE(
      h.UnmarshalJSON(
           R"({"host_selection":true,"hosts":[{"name":"n1","accepting":true,"fits":false,"reason":"weird"},{"name":"n2"}]})")
          .ok());
  // n2 has no fits, so fits is left out for it, while accepting is written as false.
  EXPECT_EQ(Encode(h),
            R"({"host_selection":true,"hosts":[{"accepting":true,"fits":false,"name":"n1","reason":"weird"},)"
            R"({"accepting":false,"name":"n2"}]})");
}

TEST(ImageRecord, RecommendedIsAlwaysThere) {
  Image img;
  ASSERT_TRUE(img.UnmarshalJSON(R"({"id":"ubuntu","recommended":null,"type":"strange"})").ok());
  // A null recommended still gives an empty record that is always written, as {}.
  EXPECT_EQ(Encode(img), R"({"admin_user":"","category":"","id":"ubuntu","licensed":false,"min_cores":null,)"
                         R"("min_disk_gb":null,"min_memory_gb":null,"name":"","recommended":{},"type":"strange"})");
  ASSERT_TRUE(img.UnmarshalJSON(R"({"recommended":{"cores":2,"note":"x"},"setup_fields":[]})").ok());
  // Undeclared members inside recommended stay with recommended, not with the image.
  EXPECT_EQ(img.Recommended.Get("note"), json::Value("x"));
  EXPECT_FALSE(img.Get("note").has_value());
  std::string out = Encode(img);
  EXPECT_NE(out.find(R"("recommended":{"cores":2,"note":"x"},"setup_fields":[])"), std::string::npos) << out;
  EXPECT_EQ(img.UnmarshalJSON(R"({"id":5})").Message().rfind("error reading 'id': ", 0), 0u);
  EXPECT_EQ(img.UnmarshalJSON(R"({"recommended":{"cores":"2"}})")
                .Message()
                .rfind("error reading 'recommended': error reading 'cores': ", 0),
            0u);
}

TEST(WireGuardRecord, PlainNestedConfigAndNullables) {
  WireGuardDeviceCreated d;
  ASSERT_TRUE(d.UnmarshalJSON(R"({"id":"dev1","config":null,"online":null})").ok());
  // A null config still gives a config record, with each of its nullable members written as null.
  EXPECT_EQ(Encode(d), R"({"address":null,"config":{"address":null,"dns":null,"endpoint":null,"keepalive":null,)"
                       R"("server_public_key":null},"custom_allowed":false,"foreign":false,"id":"dev1","name":"",)"
                       R"("online":null,"present":false,"public_key":""})");
  WireGuardTunnel t;
  ASSERT_TRUE(t.UnmarshalJSON(R"({"port":51820,"keepalive":25,"dns":"10.0.0.1"})").ok());
  // A null port clears the value, while keepalive, which is absent from this answer, keeps 25.
  ASSERT_TRUE(t.UnmarshalJSON(R"({"port":null})").ok());
  EXPECT_FALSE(t.Port.has_value());
  EXPECT_EQ(t.Keepalive, 25);
}

TEST(AttachmentRecords, FirewallRuleWritesItsThreeRequiredMembers) {
  FirewallRule r;
  r.Action = FirewallRuleAction("accept");
  r.Direction = FirewallRuleDirectionIn;
  // With the optional members unset, only action, direction and enabled are written. Once
  // description is set to "", it is written too.
  EXPECT_EQ(Encode(r), R"({"action":"accept","direction":"in","enabled":false})");
  r.Description = "";
  r.SourcePort = "22,80:90";
  EXPECT_EQ(Encode(r),
            R"({"action":"accept","description":"","direction":"in","enabled":false,"source_port":"22,80:90"})");

  Firewall f;
  ASSERT_TRUE(
      f.UnmarshalJSON(R"({"enabled":true,"rules":[{"action":"drop","direction":"out","enabled":true,"macro":"ssh"}]})")
          .ok());
  EXPECT_EQ(Encode(f),
            R"({"enabled":true,"rules":[{"action":"drop","direction":"out","enabled":true,"macro":"ssh"}]})");

  NetworkInterface nic;
  // An answer holding only a numeric id is rejected.
  EXPECT_FALSE(nic.UnmarshalJSON(R"({"id":1})").ok());
  Ip ip;
  ASSERT_TRUE(ip.UnmarshalJSON(R"({"id":3,"address":"198.51.100.2"})").ok());
  // A server_id absent from the answer leaves the member unset.
  EXPECT_FALSE(ip.ServerId.has_value());
  EXPECT_FALSE(ip.UnmarshalJSON(R"({"id":"3"})").ok());
}

TEST(RouterRecords, DeletedAndOptionalRouter) {
  Deleted d;
  ASSERT_TRUE(d.UnmarshalJSON(R"({"deleted":5})").ok());
  // Deleted holds an integer, while DeletedDevice holds a string.
  EXPECT_EQ(d.Deleted, 5);
  EXPECT_EQ(Encode(d), R"({"deleted":5})");
  DeletedDevice dd;
  ASSERT_TRUE(dd.UnmarshalJSON(R"({"deleted":"dev1","revocation_pending":true})").ok());
  EXPECT_EQ(dd.Deleted, "dev1");

  Network n;
  ASSERT_TRUE(n.UnmarshalJSON(R"({"id":3,"router":{"server_id":null,"name":"r"}})").ok());
  ASSERT_TRUE(n.Router.has_value());
  EXPECT_FALSE(n.Router->ServerId.has_value());
  // A null router clears the optional nested record, so it is left out of the output.
  ASSERT_TRUE(n.UnmarshalJSON(R"({"router":null})").ok());
  EXPECT_FALSE(n.Router.has_value());
  EXPECT_EQ(Encode(n), R"({"cidr":"","id":3,"is_default":false,"name":""})");
}

TEST(ObjectStorageRecords, NullableNestedRecord) {
  ObjectStorage o;
  ASSERT_TRUE(
      o.UnmarshalJSON(R"({"reservation_limits":{"min_tb":1,"max_tb":10,"step_tb":1},"reserved_bytes":1099511627776})")
          .ok());
  // reserved_bytes is 2^40, so it needs 64 bits. A null reservation_limits clears the nested
  // record, which is then written as null.
  EXPECT_EQ(o.ReservationLimits->MaxTb, 10);
  ASSERT_TRUE(o.UnmarshalJSON(R"({"reservation_limits":null})").ok());
  EXPECT_EQ(Encode(o),
            R"({"endpoint":"","max_buckets":0,"region":"","reservation_limits":null,"reserved_at_max":false,)"
            R"("reserved_bytes":1099511627776,"reserved_tb":0})");
  Project p;
  ASSERT_TRUE(p.UnmarshalJSON(R"({"id":1,"status":"active"})").ok());
  // "active" is not Valid while "Active" is, because matching is exact; the text is still kept and
  // written.
  EXPECT_FALSE(p.Status.Valid());
  EXPECT_EQ(Encode(p), R"({"id":1,"name":"","product":"","status":"active"})");
}

TEST(ResponseRecord, DecodesFromAnAlreadyParsedEnvelope) {
  json::Node env;
  ASSERT_TRUE(json::Parse(R"({"data":[{"id":1,"name":"a"},{"id":2,"name":"b"}],
      "task":{"id":"t9","status":"pending"}})",
                          &env)
                  .ok());
  const json::Node* data = env.Find("data");
  ASSERT_NE(data, nullptr);
  std::vector<SshKey> keys(data->items().size());
  // Each element is decoded straight from its node in the already parsed envelope, with no second
  // parse.
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(keys[i].UnmarshalJSONNode(data->items()[i]).ok());
  EXPECT_EQ(keys[1].Name, "b");
  Task t;
  ASSERT_TRUE(t.UnmarshalJSONNode(*env.Find("task")).ok());
  EXPECT_EQ(t.Status, TaskStatusPending);
  // A node that is an array is refused, because the record needs an object.
  EXPECT_FALSE(t.UnmarshalJSONNode(*env.Find("data")).ok());  // an array is no record
}

}  // namespace
}  // namespace klapi
