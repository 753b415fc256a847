/*
 * Table-driven checks of the model writer, the name rule, the OpenSSH key validator and the server
 * schema. Each applyServer case starts from the same record (ID 42, name web-1, running, powered)
 * and from a model whose cards and labels are null. A setup lambda alters record and model,
 * applyServer runs with the case's flag, and a check lambda inspects the result; every case also
 * checks that the ID came from the record. The name cases run both recordedName and applyServer on
 * the same inputs, so the two cannot drift apart. Key lines and schema flags are checked against
 * fixed expectations.
 */
#include "internal/provider/server_model.h"

#include <gtest/gtest.h>

#include "internal/provider/patterns.h"
#include "internal/provider/server_schema.h"

namespace provider {
namespace {

namespace fw = framework;
namespace ft = framework::types;
using fw::Value;

// Baseline record: cases change only the fields they test, so every other field stays absent or
// empty.
klapi::Server record() {
  klapi::Server s;
  s.Id = 42;
  s.Name = "web-1";
  s.Status = klapi::ServerStatus("running");
  s.Power = true;
  return s;
}

// Cards and labels start null with their list and set types, so cases can tell a known empty value
// from an untouched one. The other fields are left as serverModel's default construction gives
// them.
serverModel emptyModel() {
  serverModel m;
  m.GpuCards = Value::Null(fw::Type::List(gpuCardAttrTypes()));
  m.Tags = Value::Null(fw::Type::Set(fw::Type::String()));
  return m;
}

TEST(ApplyServer, KeepsOrReplacesEachFieldByTheRules) {
  // setup changes record and model before the write, flag is passed as powerAndLabels, and check
  // inspects the model afterwards.
  struct Case {
    const char* name;
    std::function<void(klapi::Server&, serverModel&)> setup;
    bool flag;
    std::function<void(const serverModel&)> check;
  };
  // This list is shared by the case that keeps a non-empty list and by its check, which is why
  // those two lambdas capture by reference.
  const Value someCards =
      Value::List(gpuCardAttrTypes(),
                  {Value::Object(gpuCardAttrTypes(), {{"model", Value::String("l40s")}, {"count", Value::Int(2)}})});
  const std::vector<Case> cases = {
      {"empty name keeps the model's",
       [](klapi::Server& r, serverModel& m) {
         r.Name = "";
         m.Name = ft::StringValue("mine");
       },
       true, [](const serverModel& m) { EXPECT_EQ(m.Name, ft::StringValue("mine")); }},
      {"empty name turns an unknown into null",
       [](klapi::Server& r, serverModel& m) {
         r.Name = "";
         m.Name = ft::String::Unknown();
       },
       true, [](const serverModel& m) { EXPECT_TRUE(m.Name.IsNull()); }},
      {"empty ipv4 is null, never kept",
       [](klapi::Server& r, serverModel& m) {
         // The record leaves Ipv4 empty, so the model's address must be dropped, while Ipv6 shows
         // a reported value being taken.
         m.IPv4 = ft::StringValue("1.2.3.4");
         r.Ipv6 = "::1";
       },
       true,
       [](const serverModel& m) {
         EXPECT_TRUE(m.IPv4.IsNull());
         EXPECT_EQ(m.IPv6, ft::StringValue("::1"));
       }},
      {"absent plan_id is null even over a plan", [](klapi::Server&, serverModel& m) { m.PlanID = ft::Int64Value(5); },
       true, [](const serverModel& m) { EXPECT_TRUE(m.PlanID.IsNull()); }},
      {"plan_id 0 is a known 0", [](klapi::Server& r, serverModel&) { r.PlanId = 0; }, true,
       [](const serverModel& m) { EXPECT_EQ(m.PlanID, ft::Int64Value(0)); }},
      {"cores 0 keeps the model's",
       [](klapi::Server& r, serverModel& m) {
         // Cores 0 counts as not reported while MemoryMb 4096 is taken, which shows the zero rule
         // working field by field.
         r.Cores = 0;
         r.MemoryMb = 4096;
         m.Cores = ft::Int64Value(2);
       },
       true,
       [](const serverModel& m) {
         EXPECT_EQ(m.Cores, ft::Int64Value(2));
         EXPECT_EQ(m.MemoryMB, ft::Int64Value(4096));
       }},
      {"no cards keep a non-empty list", [&](klapi::Server&, serverModel& m) { m.GpuCards = someCards; }, true,
       [&](const serverModel& m) { EXPECT_TRUE(m.GpuCards.Equals(someCards)); }},
      {"no cards over null give a known empty list", [](klapi::Server&, serverModel&) {}, true,
       [](const serverModel& m) {
         // With no cards reported over the null list from emptyModel, the result must be a known
         // list of length 0.
         EXPECT_TRUE(m.GpuCards.IsKnown());
         EXPECT_EQ(m.GpuCards.Length(), 0u);
       }},
      {"cards are taken in order, empty model null",
       [](klapi::Server& r, serverModel&) {
         // The second card has an empty model and no count, so both of its attributes must come
         // out null while the first card is copied.
         klapi::Server_Gpus_Item a;
         a.Model = "l40s";
         a.Count = 2;
         klapi::Server_Gpus_Item b;
         b.Model = "";
         r.Gpus = std::vector<klapi::Server_Gpus_Item>{a, b};
       },
       true,
       [](const serverModel& m) {
         ASSERT_EQ(m.GpuCards.Length(), 2u);
         EXPECT_EQ(m.GpuCards.Elements()[0].Attr("model").AsString(), "l40s");
         EXPECT_TRUE(m.GpuCards.Elements()[1].Attr("model").IsNull());
         EXPECT_TRUE(m.GpuCards.Elements()[1].Attr("count").IsNull());
       }},
      {"starting reads as on even when powered off",
       [](klapi::Server& r, serverModel&) {
         // The transitional status must beat the power flag.
         r.Status = klapi::ServerStatus("starting");
         r.Power = false;
       },
       true, [](const serverModel& m) { EXPECT_EQ(m.Started, ft::BoolValue(true)); }},
      {"shutdown reads as off even when powered",
       [](klapi::Server& r, serverModel&) { r.Status = klapi::ServerStatus("shutdown"); }, true,
       [](const serverModel& m) { EXPECT_EQ(m.Started, ft::BoolValue(false)); }},
      {"stopping reads as off", [](klapi::Server& r, serverModel&) { r.Status = klapi::ServerStatus("stopping"); },
       true, [](const serverModel& m) { EXPECT_EQ(m.Started, ft::BoolValue(false)); }},
      {"flag clear: unknown started becomes null",
       [](klapi::Server&, serverModel& m) { m.Started = ft::Bool::Unknown(); }, false,
       [](const serverModel& m) { EXPECT_TRUE(m.Started.IsNull()); }},
      {"flag clear: known started stays", [](klapi::Server&, serverModel& m) { m.Started = ft::BoolValue(false); },
       false, [](const serverModel& m) { EXPECT_EQ(m.Started, ft::BoolValue(false)); }},
      {"flag set: no labels give a known empty set", [](klapi::Server&, serverModel&) {}, true,
       [](const serverModel& m) {
         EXPECT_TRUE(m.Tags.IsKnown());
         EXPECT_EQ(m.Tags.Length(), 0u);
       }},
      {"flag clear: unknown labels become a null set",
       [](klapi::Server& r, serverModel& m) {
         r.Tags = std::vector<std::string>{"x"};
         // With the flag clear, the record's labels are ignored. The unknown set becomes null but
         // keeps its set-of-string type.
         m.Tags = Value::Unknown(fw::Type::Set(fw::Type::String()));
       },
       false,
       [](const serverModel& m) {
         EXPECT_TRUE(m.Tags.IsNull());
         EXPECT_EQ(m.Tags.type(), fw::Type::Set(fw::Type::String()));
       }},
      {"host goes to current_host, never to host", [](klapi::Server& r, serverModel&) { r.Host = "node-3"; }, true,
       [](const serverModel& m) {
         // The record's host lands only in current_host; host stays null as emptyModel left it.
         EXPECT_EQ(m.CurrentHost, ft::StringValue("node-3"));
         EXPECT_TRUE(m.Host.IsNull());
       }},
      {"disk type and package are taken when present",
       [](klapi::Server& r, serverModel& m) {
         r.DiskType = klapi::ServerDiskType("ceph");
         // The record reports no GPU package, so the unknown package becomes null while the
         // reported disk type is taken.
         m.GpuPackage = ft::String::Unknown();
       },
       true,
       [](const serverModel& m) {
         EXPECT_EQ(m.DiskType, ft::StringValue("ceph"));
         EXPECT_TRUE(m.GpuPackage.IsNull());
       }},
  };
  // Each case gets a fresh record and a fresh model, so no case sees another's changes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    klapi::Server r = record();
    serverModel m = emptyModel();
    c.setup(r, m);
    m.applyServer(r, c.flag);
    EXPECT_EQ(m.ID, ft::Int64Value(42));
    c.check(m);
  }
}

// The name state records: a known planned name beats the mark and the read,
// the mark beats the read, and an empty read keeps what the model had.
TEST(RecordedName, PlannedThenMarkedThenReportedThenKept) {
  // Cases that keep the model's name expect this same value back.
  const ft::String had = ft::StringValue("had");
  const struct {
    const char* name;
    ft::String had;
    std::string reported;
    nameClaims claims;
    ft::String want;
  } cases[] = {
      {"the platform's name", had, "read", {}, ft::StringValue("read")},
      {"no name read keeps the model's", had, "", {}, had},
      {"no name read over an unknown gives null", ft::String::Unknown(), "", {}, ft::String::Null()},
      {"a known planned name beats the read",
       had,
       "read",
       {.planned = ft::StringValue("planned")},
       ft::StringValue("planned")},
      {"a known planned name beats the mark",
       had,
       "read",
       {.planned = ft::StringValue("planned"), .marked = "marked"},
       ft::StringValue("planned")},
      {"an unknown planned name leaves the read",
       had,
       "read",
       {.planned = ft::String::Unknown()},
       ft::StringValue("read")},
      {"the mark beats the read", had, "read", {.marked = "marked"}, ft::StringValue("marked")},
      {"the mark's name is taken even when the read has none",
       had,
       "",
       {.marked = "marked"},
       ft::StringValue("marked")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recordedName(c.had, c.reported, c.claims), c.want);
    // applyServer writes the name by the same rule.
    klapi::Server r = record();
    r.Name = c.reported;
    serverModel m = emptyModel();
    m.Name = c.had;
    m.applyServer(r, true, c.claims);
    EXPECT_EQ(m.Name, c.want);
  }
}

// Fields that only the configuration declares (password, networks, setup, host) must come out of
// applyServer as they went in. A record address whose fields are all empty must still give one
// object, with a known empty string as its address.
TEST(ApplyServer, NeverWritesTheDeclaredOnlyAttributes) {
  klapi::Server r = record();
  r.Host = "node-1";
  // A default-constructed address: every field is empty or zero.
  r.Ips = std::vector<klapi::Ip>{klapi::Ip{}};
  serverModel m = emptyModel();
  m.Password = ft::StringValue("Secret123456");
  m.Networks = Value::Set(fw::Type::Number(), {Value::Int(3)});
  m.applyServer(r, true);
  EXPECT_EQ(m.Password, ft::StringValue("Secret123456"));
  EXPECT_TRUE(m.Networks.Equals(Value::Set(fw::Type::Number(), {Value::Int(3)})));
  EXPECT_TRUE(m.Host.IsNull());
  EXPECT_TRUE(m.Setup.IsNull());
  ASSERT_EQ(m.IPs.Length(), 1u);
  EXPECT_TRUE(m.IPs.Elements()[0].Attr("address").Equals(Value::String("")));
}

// Each line goes through the validator on its own. An accepted line must give no error, and any
// diagnostic must carry the fixed summary and must not repeat the key material in its detail.
TEST(SSHPublicKeyLine, AcceptsOneOpenSSHLineAndNeverQuotesIt) {
  const std::string material = "AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g";
  const std::string good = "ssh-ed25519 " + material + " me@laptop";
  // Builds an ssh-rsa line of exactly n bytes by padding the comment with n - s.size() 'c' bytes.
  // This puts the two length cases at exactly 8192 bytes and at one byte past it.
  auto ofLength = [&](size_t n) {
    std::string s = "ssh-rsa " + material;
    s += " ";
    s.append(n - s.size(), 'c');
    return s;
  };
  const struct {
    std::string line;
    bool ok;
  } cases[] = {
      {good, true},
      {good + "\r\n", true},
      {"ssh-ed25519 " + material, true},
      {"ssh-ed25519 " + material + "\tme@laptop", false},
      {good + ":", false},
      {"ssh-ed25519 " + material + " me: laptop", false},
      {"ssh-ed25519 " + material + " a:b is fine", true},
      {"ssh-dss " + material + " me@laptop", false},
      {"SSH-ED25519 " + material, false},
      {"ssh-rsa AAAAAAAAAAAAAAAAAAAAAAA", false},  // 31 bytes
      {"ssh-rsa AAAAAAAAAAAAAAAAAAAAAAAA", true},  // 32 bytes
      {ofLength(8192), true},
      {ofLength(8193), false},
      {"ssh-ed25519 " + material + " caf\xc3", false},           // not UTF-8
      {"ssh-ed25519 " + material + " sep\xe2\x80\xa8x", false},  // U+2028
      {good + "\nssh-ed25519 " + material, false},
  };
  sshPublicKeyLineValidator v;
  for (const auto& c : cases) {
    // The trace shows at most 60 bytes of the line plus its length, so long cases stay readable.
    SCOPED_TRACE(c.line.substr(0, 60) + " (" + std::to_string(c.line.size()) + " bytes)");
    fw::ValidatorRequest req;
    req.path = fw::Path::Root("ssh_public_keys");
    req.config_value = Value::String(c.line);
    fw::ValidatorResponse resp;
    v.Validate(req, resp);
    // Acceptance is judged by the absence of errors alone; warnings do not count against it.
    EXPECT_EQ(!resp.diagnostics.HasError(), c.ok);
    for (const auto& d : resp.diagnostics) {
      EXPECT_EQ(d.summary, "Not an OpenSSH public key");
      EXPECT_EQ(d.detail.find(material), std::string::npos);
    }
  }
}

// The 32 attributes, with timeouts as a separate block, match the 32 names other than timeouts
// that serverModel binds.
TEST(ServerSchema, ShapesAndFlags) {
  const fw::Schema s = serverSchema();
  EXPECT_EQ(s.block.attributes.size(), 32u);
  EXPECT_EQ(s.block.blocks.count("timeouts"), 1u);
  EXPECT_TRUE(s.block.attributes.at("password").write_only);
  EXPECT_TRUE(s.block.attributes.at("setup").write_only);
  EXPECT_TRUE(s.block.attributes.at("ssh_public_keys").sensitive);
  EXPECT_EQ(s.block.attributes.at("public_ipv4").nesting, fw::NestingMode::kSingle);
  EXPECT_TRUE(fw::ValidateSchemaImplementation(s, fw::SchemaOwner::kResource).empty());
  // The status description must list the statuses and follow error and unknown with a paragraph on
  // unknown. These checks look for exact substrings, so any change in wording fails them.
  const std::string& status = s.block.attributes.at("status").markdown_description;
  EXPECT_NE(status.find("`running`, `stopped`, `paused`"), std::string::npos);
  EXPECT_NE(status.find("`error`, `unknown`.\n\n`unknown` means"), std::string::npos);
  // The schema lets through names only a new server refuses.
  EXPECT_TRUE(Matches(patterns().serverNamePattern, "a..b"));
  EXPECT_TRUE(Matches(patterns().serverNamePattern, "a.-b"));
}

}  // namespace
}  // namespace provider
