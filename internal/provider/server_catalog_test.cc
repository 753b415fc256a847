/*
 * Tests the creation checks declared in server_catalog.h: the seven configuration rules, the disk
 * cap, the catalogue check against canned platform replies, the plan-time wrapper and the tag
 * rule. Each case starts from `good()`, a model that passes every rule, and changes one or two
 * fields so that exactly the expected errors appear. `CatalogTest` wires a fake HTTP doer to a
 * client and installs replies for three server types, one per pricing mode. A test can replace a
 * route before calling the check to simulate a failing endpoint.
 */
#include "internal/provider/server_catalog.h"

#include <gtest/gtest.h>

#include "internal/provider/server_test_util.h"

namespace provider {
namespace {

namespace fw = framework;
namespace ft = framework::types;
using fw::Value;
using testing::dataOf;
using testing::Reply;

// Set types for building null or unknown sets of key ids, networks and public keys.
const fw::Type kInts = fw::Type::Set(fw::Type::Number());
const fw::Type kStrs = fw::Type::Set(fw::Type::String());

// A known set holding the ids 1 to n, used to reach a chosen key count.
Value ints(int n) {
  std::vector<Value> v;
  for (int i = 1; i <= n; ++i) v.push_back(Value::Int(i));
  return Value::Set(fw::Type::Number(), v);
}
// n public key lines, each made different by its number.
Value keyLines(int n) {
  std::vector<Value> v;
  for (int i = 1; i <= n; ++i) v.push_back(Value::String("ssh-ed25519 AAAA" + std::to_string(i)));
  return Value::Set(fw::Type::String(), v);
}
// A `public_ipv4` block; which of the three fields are set decides the form of address.
Value ip(Value id, Value isNew, Value reuse) {
  return Value::Object(publicIPv4AttrTypes(), {{"id", id}, {"new", isNew}, {"reuse", reuse}});
}
const Value kNullInt = Value::Null(fw::Type::Number());
const Value kNullBool = Value::Null(fw::Type::Bool());

// A valid new server: a name, a key and a fresh address.
serverModel good() {
  serverModel m;
  m.Name = ft::StringValue("web-1.example");
  m.SSHKeys = ints(1);
  m.SSHPublicKeys = Value::Null(kStrs);
  m.Networks = Value::Null(kInts);
  // `new = true` gives the server an address, so the network rule holds with `Networks` null.
  m.PublicIPv4 = ip(kNullInt, Value::Bool(true), kNullBool);
  // Type 1 is the sliders type in `CatalogTest`.
  m.ServerTypeID = ft::Int64Value(1);
  m.Image = ft::StringValue("ubuntu-24");
  m.Tags = Value::Null(kStrs);
  return m;
}

// Only summaries are kept, in order, so a case can compare the exact list of errors it expects.
std::vector<std::string> summaries(const fw::Diagnostics& d) {
  std::vector<std::string> out;
  for (const auto& x : d) out.push_back(x.summary);
  return out;
}

// Each case edits a fresh copy of `good()`, and `want` must match the summaries exactly and in
// order.
TEST(CreationRules, Table) {
  using V = std::vector<std::string>;
  const struct {
    const char* name;
    std::function<void(serverModel&)> edit;
    V want;
  } cases[] = {
      {"valid", [](serverModel&) {}, {}},
      {"empty block alone, even with a bad name",
       [](serverModel& m) {
         // With `new = false` and the other two fields null the block asks for nothing; the
         // invalid name then adds no second error.
         m.PublicIPv4 = ip(kNullInt, Value::Bool(false), kNullBool);
         m.Name = ft::StringValue("a..b");
       },
       {"Empty public_ipv4 block"}},
      {"new = true without networks passes", [](serverModel& m) { m.Networks = Value::Null(kInts); }, {}},
      {"neither address nor network",
       [](serverModel& m) { m.PublicIPv4 = Value::Null(publicIPv4AttrTypes()); },
       {"The server has no network"}},
      {"unknown networks are not judged",
       [](serverModel& m) {
         // With unknown networks the network rule is not judged, even though no address is set.
         m.PublicIPv4 = Value::Null(publicIPv4AttrTypes());
         m.Networks = Value::Unknown(kInts);
       },
       {}},
      {"undecidable address is not judged",
       [](serverModel& m) { m.PublicIPv4 = ip(Value::Unknown(fw::Type::Number()), kNullBool, kNullBool); },
       {}},
      {"keys without a name", [](serverModel& m) { m.Name = ft::String::Null(); }, {"The server has no name"}},
      {"unknown name is not judged", [](serverModel& m) { m.Name = ft::String::Unknown(); }, {}},
      {"a..b", [](serverModel& m) { m.Name = ft::StringValue("a..b"); }, {"The name is not a valid host name"}},
      {"a.-b", [](serverModel& m) { m.Name = ft::StringValue("a.-b"); }, {"The name is not a valid host name"}},
      {"leading hyphen",
       [](serverModel& m) { m.Name = ft::StringValue("-web"); },
       {"The name is not a valid host name"}},
      {"trailing hyphen",
       [](serverModel& m) { m.Name = ft::StringValue("web-"); },
       {"The name is not a valid host name"}},
      {"65 characters",
       [](serverModel& m) { m.Name = ft::StringValue(std::string(65, 'a')); },
       {"The name is not a valid host name"}},
      {"forbidden word",
       [](serverModel& m) { m.Password = ft::StringValue("myADMINISTRATOR1x"); },
       {"The password contains the word Administrator"}},
      {"15 + 6 keys",
       [](serverModel& m) {
         // 15 ids plus 6 lines make 21 keys; the 14 + 6 case below makes 20 and passes, so 20 is
         // the highest count allowed.
         m.SSHKeys = ints(15);
         m.SSHPublicKeys = keyLines(6);
       },
       {"Too many SSH keys"}},
      {"14 + 6 keys",
       [](serverModel& m) {
         m.SSHKeys = ints(14);
         m.SSHPublicKeys = keyLines(6);
       },
       {}},
      {"unknown public keys are not counted",
       [](serverModel& m) {
         // An unknown set of public keys adds nothing to the count, so 20 ids alone stay within
         // the limit.
         m.SSHKeys = ints(20);
         m.SSHPublicKeys = Value::Unknown(kStrs);
       },
       {}},
      {"no credentials",
       [](serverModel& m) { m.SSHKeys = Value::Null(kInts); },
       {"The server has neither a password nor SSH keys"}},
      {"unknown password raises no rule 7",
       [](serverModel& m) {
         // An unknown password may yet be set, so the missing-credentials rule stays quiet.
         m.SSHKeys = Value::Null(kInts);
         m.Password = ft::String::Unknown();
       },
       {}},
      {"no name, no credentials: left to the platform",
       [](serverModel& m) {
         // A missing name together with missing credentials yields no error at all, although each
         // one reports an error when it is the only fault.
         m.SSHKeys = Value::Null(kInts);
         m.Name = ft::String::Null();
       },
       {}},
  };
  // SCOPED_TRACE labels any failure with the name of its case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serverModel m = good();
    c.edit(m);
    fw::Diagnostics d;
    validateCreationRules(m, d);
    EXPECT_EQ(summaries(d), c.want);
  }
}

// 15 known ids, 1 unknown id and 5 lines give 21: an unknown element inside a known set still
// counts. The password error comes first and the key error second, and neither detail may echo the
// password.
TEST(CreationRules, TheCountIncludesUnknownKeyIDsAndNoMessageQuotesThePassword) {
  serverModel m = good();
  std::vector<Value> keys;
  for (int i = 1; i <= 15; ++i) keys.push_back(Value::Int(i));
  keys.push_back(Value::Unknown(fw::Type::Number()));
  m.SSHKeys = Value::Set(fw::Type::Number(), keys);
  m.SSHPublicKeys = keyLines(5);
  m.Password = ft::StringValue("xxAdministratorxx9");
  fw::Diagnostics d;
  validateCreationRules(m, d);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_NE(d.items()[1].detail.find("together list 21 keys"), std::string::npos);
  for (const auto& x : d) EXPECT_EQ(x.detail.find("xxAdministratorxx9"), std::string::npos);
}

// Worked numbers: 500 and 2000 give 2000; a missing side is passed over when the other side is set
// (300, 700); a 0 gives 5000 even beside 300; neither side gives 5000.
TEST(DiskCap, Table) {
  auto lim = [](std::optional<int64_t> ceph, std::optional<int64_t> local) {
    klapi::Pricing_Limits l;
    l.DiskGbCeph = ceph;
    l.DiskGbLocal = local;
    return l;
  };
  EXPECT_EQ(diskCapGB(lim(500, 2000)), 2000);
  EXPECT_EQ(diskCapGB(lim(std::nullopt, 300)), 300);
  EXPECT_EQ(diskCapGB(lim(0, 300)), 5000);
  EXPECT_EQ(diskCapGB(lim(std::nullopt, std::nullopt)), 5000);
  EXPECT_EQ(diskCapGB(lim(700, std::nullopt)), 700);
}

// Each test gets a fresh doer, client and route table. Type 1 has slider limits of 8 cores, 8 GB
// and 300 GB of local disk. Type 2 sells plans 2 and 10, plus one entry without an id. Type 3
// sells two GPU packages.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    routes.Install(*doer);
    routes.On("GET /server-types", Reply::Status(200, dataOf(R"([{"id":1,"name":"Vantor","pricing_mode":"sliders"},)"
                                                             R"({"id":2,"name":"Plans","pricing_mode":"plans"},)"
                                                             R"({"id":3,"name":"Gpu","pricing_mode":"fixed"}])")));
    // All three types offer the same four images: a Linux OS, a Windows OS, a router and an ISO.
    for (int t = 1; t <= 3; ++t) {
      routes.On("GET /server-types/" + std::to_string(t) + "/images",
                Reply::Status(200, dataOf(R"([{"id":"ubuntu-24","name":"Ubuntu","type":"os","category":"linux"},)"
                                          R"({"id":"win-22","name":"Windows","type":"os","category":"windows"},)"
                                          R"({"id":"rtr","name":"Router","type":"router"},)"
                                          R"({"id":"cd","name":"Rescue","type":"iso"}])")));
    }
    routes.On(
        "GET /server-types/1/pricing",
        Reply::Status(200, dataOf(R"({"pricing_mode":"sliders","limits":{"cpu":8,"ram_gb":8,"disk_gb_local":300}})")));
    routes.On(
        "GET /server-types/2/pricing",
        Reply::Status(
            200,
            dataOf(
                R"({"pricing_mode":"plans","plans":[{"id":2,"name":"small"},{"id":10,"name":"big"},{"name":"x"}]})")));
    routes.On(
        "GET /server-types/3/pricing",
        Reply::Status(200, dataOf(R"({"pricing_mode":"fixed","gpu_packages":[{"key":"L40S-1"},{"key":"A100-2"}]})")));
  }
  // A type-1 model with explicit sizes, for the limit checks.
  serverModel sliders(int64_t cores, int64_t mem, int64_t disk) {
    serverModel m = good();
    m.Cores = ft::Int64Value(cores);
    m.MemoryMB = ft::Int64Value(mem);
    m.DiskGB = ft::Int64Value(disk);
    return m;
  }
  // Runs the full catalogue check with a fresh context and the fixture's client.
  fw::Diagnostics check(const serverModel& m) {
    fw::Diagnostics d;
    validateCatalog(base::Context(), client.get(), m, d);
    return d;
  }

  // `doer` is declared before `client` so it is built first and can be handed to `testClient`.
  std::shared_ptr<klclient::testing::FakeDoer> doer = std::make_shared<klclient::testing::FakeDoer>();
  testing::Routes routes;
  std::shared_ptr<klclient::Client> client = testing::testClient(doer);
};

// 8 cores, 8192 MB and 300 GB sit exactly on the limits and pass. 9 cores, 9216 MB and 301 GB each
// exceed one limit, giving three errors. The 8 GB memory limit is reported as 8192 MB.
TEST_F(CatalogTest, LimitsCompareWholeGigabytesAndShowTheLimitInMegabytes) {
  EXPECT_TRUE(check(sliders(8, 8192, 300)).empty());
  const auto d = check(sliders(9, 9216, 301));
  ASSERT_EQ(d.size(), 3u);
  EXPECT_NE(d.items()[1].detail.find("allows at most 8192 MB of memory per server, the configuration asks for 9216"),
            std::string::npos);
  EXPECT_NE(d.items()[2].detail.find("at most 300 GB of system disk"), std::string::npos);
  // No overflow near the top of the range.
  EXPECT_EQ(check(sliders(1, std::numeric_limits<int64_t>::max(), 1)).size(), 1u);
}

// Type 2 without a plan is refused, and so is a plan it does not sell. A router image skips the
// plan check. GPU package names match after trimming spaces and ignoring case. A sliders type
// given a plan is refused.
TEST_F(CatalogTest, PricingModes) {
  serverModel plansNoPlan = good();
  plansNoPlan.ServerTypeID = ft::Int64Value(2);
  EXPECT_EQ(summaries(check(plansNoPlan)), std::vector<std::string>{"This server type needs a plan"});

  serverModel wrongPlan = plansNoPlan;
  wrongPlan.PlanID = ft::Int64Value(3);
  const auto d = check(wrongPlan);
  ASSERT_EQ(d.size(), 1u);
  // The entry without an id is left out of the listed plans.
  EXPECT_EQ(d.items()[0].detail, "Plan 3 is not sold on server type 2 (Plans). Plans of the type: 10 big, 2 small.");

  serverModel router = plansNoPlan;
  router.Image = ft::StringValue("rtr");
  EXPECT_TRUE(check(router).empty());

  serverModel pkg = good();
  pkg.ServerTypeID = ft::Int64Value(3);
  pkg.GpuPackage = ft::StringValue("  l40s-1 ");
  EXPECT_TRUE(check(pkg).empty());
  pkg.GpuPackage = ft::StringValue("H100");
  const auto miss = check(pkg);
  ASSERT_EQ(miss.size(), 1u);
  // The packages are listed in sorted order, not in the order the reply gave them.
  EXPECT_EQ(miss.items()[0].detail,
            "GPU package \"H100\" is not sold on server type 3 (Gpu). Packages of the type: A100-2, L40S-1. The "
            "kalvora_server_type_pricing data source lists them under gpu_packages.");

  serverModel slidersWithPlan = sliders(1, 1024, 10);
  slidersWithPlan.PlanID = ft::Int64Value(1);
  EXPECT_EQ(summaries(check(slidersWithPlan)), std::vector<std::string>{"This server type does not use plans"});
}

// An image id starting with `uiso-` is refused as an ISO, while one starting with `utpl-` is
// accepted. The loop shows that neither check fetched the image list. A Windows image without a
// password is refused, as are the platform ISO `cd` and an unlisted image. Type 99 is refused with
// the available types listed.
TEST_F(CatalogTest, Images) {
  serverModel iso = sliders(1, 1024, 10);
  iso.Image = ft::StringValue("uiso-abc");
  EXPECT_EQ(summaries(check(iso)), std::vector<std::string>{"ISO images cannot be used to create a server"});
  serverModel tpl = sliders(1, 1024, 10);
  tpl.Image = ft::StringValue("utpl-abc");
  EXPECT_TRUE(check(tpl).empty());
  for (const auto& r : doer->Requests()) EXPECT_EQ(r.url.find("/images"), std::string::npos) << r.url;

  serverModel win = sliders(1, 1024, 10);
  win.Image = ft::StringValue("win-22");
  EXPECT_EQ(summaries(check(win)), std::vector<std::string>{"A Windows server needs a password"});
  serverModel platformISO = sliders(1, 1024, 10);
  platformISO.Image = ft::StringValue("cd");
  EXPECT_EQ(summaries(check(platformISO)), std::vector<std::string>{"ISO images cannot be used to create a server"});
  serverModel missing = sliders(1, 1024, 10);
  missing.Image = ft::StringValue("nope");
  EXPECT_EQ(summaries(check(missing)), std::vector<std::string>{"There is no such image for this server type"});
  serverModel noType = good();
  noType.ServerTypeID = ft::Int64Value(99);
  const auto d = check(noType);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(d.items()[0].detail.find("Available types: 1 (Vantor), 2 (Plans), 3 (Gpu)."), std::string::npos);
}

// An unknown image or an unreadable image list is not judged, so type 2's missing plan goes
// unreported.
TEST_F(CatalogTest, AnImageThatCannotBeJudgedSkipsTheChecksOfTheType) {
  // Type 2 sells plans and the model sets none: judged, that is an error.
  serverModel unknownImage = good();
  unknownImage.ServerTypeID = ft::Int64Value(2);
  unknownImage.Image = ft::String::Unknown();
  EXPECT_TRUE(check(unknownImage).empty());

  // A 500 on the image list is logged exactly once, and the pricing endpoint is never asked.
  routes.On("GET /server-types/2/images", Reply::Problem(500, "internal_error"));
  base::testing::ScopedLogCapture logs;
  serverModel unreadable = good();
  unreadable.ServerTypeID = ft::Int64Value(2);
  EXPECT_TRUE(check(unreadable).empty());
  EXPECT_EQ(logs->Count("could not read the images of the server type to check the plan"), 1u);
  for (const auto& r : doer->Requests()) EXPECT_EQ(r.url.find("/pricing"), std::string::npos) << r.url;
}

// When the type list cannot be read the plan passes with no diagnostics, only one logged warning.
TEST_F(CatalogTest, AFailedTypeListLetsThePlanPassWithOneWarning) {
  routes.On("GET /server-types", Reply::Problem(500, "internal_error"));
  base::testing::ScopedLogCapture logs;
  fw::Diagnostics d;
  EXPECT_TRUE(creationRulesOnPlan(base::Context(), client.get(), sliders(1, 1024, 10), d));
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(logs->Count("could not read the server types to check the plan"), 1u);
}

// At plan time the note on destroys and replacements follows the detail after a blank line, and
// each error carries an attribute path.
TEST_F(CatalogTest, PlanTimeErrorsCarryTheNote) {
  fw::Diagnostics d;
  serverModel m = good();
  m.Name = ft::StringValue("a..b");
  EXPECT_FALSE(creationRulesOnPlan(base::Context(), client.get(), m, d));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(d.items()[0].detail.find("\n\nThis is checked whenever a plan creates a server"), std::string::npos);
  ASSERT_TRUE(d.items()[0].path.has_value());
  // Rules failed: the catalogue was not consulted.
  EXPECT_EQ(doer->Count(), 0u);
}

// `prod` and `Prod` differ only in case and are refused; `LLM` and `gpu` are separate labels and
// pass.
TEST(ValidateTags, TwoSpellingsOfOneLabel) {
  serverModel m = good();
  m.Tags = Value::Set(fw::Type::String(), {Value::String("prod"), Value::String("Prod")});
  fw::Diagnostics d;
  validateTags(m, d);
  EXPECT_EQ(summaries(d), std::vector<std::string>{"Two spellings of the same label"});
  m.Tags = Value::Set(fw::Type::String(), {Value::String("LLM"), Value::String("gpu")});
  fw::Diagnostics none;
  validateTags(m, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace provider
