/*
 * Tests the typed operations against the ClientRig's scripted doer, judged by the requests it
 * records and the records it decodes. One table checks what each operation puts on the wire:
 * method, URL, body, and whether Content-Type and Idempotency-Key are present. The other tests
 * cover input refused before sending, keys reused across resends, bodies that are ignored or
 * empty, and the disk-slot, IP-allocation and find-by-name helpers.
 */
#include <gtest/gtest.h>

#include "internal/klclient/envelope.h"
#include "internal/klclient/testing/fixture.h"

namespace klclient {
namespace {

using testing::ClientRig;
using testing::Reply;

// The rig is declared before `c`, so the reference binds to a client that has already been built.
// Sent gives the last request the doer recorded.
class Ops : public ::testing::Test {
 protected:
  ClientRig rig{std::make_shared<testing::CountingRandom>()};
  Client& c = *rig.client;
  base::Context bg = base::Context::Background();

  klapi::HttpRequest Sent() { return rig.doer->Last(); }
};

// What each operation puts on the wire.
TEST_F(Ops, Requests) {
  // An empty `body` means no body and no Content-Type header are expected. `keyed` says whether an
  // Idempotency-Key header must be present.
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string method;
    std::string path;  // below the base URL, query included
    std::optional<std::string> body;
    bool keyed;
  };
  // Each call is judged by the request it sent; what it returned is not
  // looked at here.
  std::vector<Case> cases = {
      {"ServerGet", [&] { (void)c.ServerGet(bg, 5); }, "GET", "/servers/5", {}, false},
      {"ServerList", [&] { (void)c.ServerList(bg); }, "GET", "/servers", {}, false},
      {"ServerDelete keeps release_ips false",
       [&] { (void)c.ServerDelete(bg, 5, false); },
       "DELETE",
       "/servers/5?release_ips=false",
       {},
       true},
      {"ServerRename", [&] { (void)c.ServerRename(bg, 5, "web<1>"); }, "PATCH", "/servers/5",
       R"({"name":"web\u003c1\u003e"})", true},
      {"ServerResize", [&] { (void)c.ServerResize(bg, 5, 4, 8192); }, "PATCH", "/servers/5",
       R"({"cores":4,"memory_mb":8192})", true},
      {"ServerSetPlan", [&] { (void)c.ServerSetPlan(bg, 5, 3); }, "PATCH", "/servers/5", R"({"plan_id":3})", true},
      {"ServerExtendDisk", [&] { (void)c.ServerExtendDisk(bg, 5, 80); }, "PATCH", "/servers/5", R"({"disk_gb":80})",
       true},
      {"ServerPower",
       [&] { (void)c.ServerPower(bg, 5, "power-off"); },
       "POST",
       "/servers/5/actions/power-off",
       {},
       true},
      {"ServerTagAdd", [&] { (void)c.ServerTagAdd(bg, 5, "blue"); }, "POST", "/servers/5/tags", R"({"tag":"blue"})",
       true},
      {"ServerTagRemove escapes the tag",
       [&] { (void)c.ServerTagRemove(bg, 5, "a b/c"); },
       "DELETE",
       "/servers/5/tags/a%20b%2Fc",
       {},
       true},
      {"TaskGet", [&] { (void)c.TaskGet(bg, "t-1"); }, "GET", "/tasks/t-1", {}, false},
      {"BackupPolicySet with empty days",
       [&] {
         (void)c.BackupPolicySet(bg, 5, true, std::vector<klapi::ServerBackupPolicySetJSONBodyDays>{}, std::nullopt, 30,
                                 std::nullopt);
       },
       "PUT", "/servers/5/backup-policy", R"({"days":[],"enabled":true,"minute":30})", true},
      {"BackupPolicySet without lists",
       [&] { (void)c.BackupPolicySet(bg, 5, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt); }, "PUT",
       "/servers/5/backup-policy", R"({"enabled":false})", true},
      {"ProjectBackupPolicySet", [&] { (void)c.ProjectBackupPolicySet(bg, false); }, "PUT", "/project/backup-policy",
       R"({"enabled":false})", true},
      {"HostList with nothing",
       [&] { (void)c.HostList(bg, 12, HostOrder{}); },
       "GET",
       "/server-types/12/hosts",
       {},
       false},
      {"HostList skips zeros",
       [&] {
         // Only Cores is nonzero, so the query holds just cores=4 and every zero field is left
         // out.
         HostOrder o;
         o.Cores = 4;
         (void)c.HostList(bg, 12, o);
       },
       "GET",
       "/server-types/12/hosts?cores=4",
       {},
       false},
      {"HostList in parameter order",
       [&] {
         // The three zero fields are dropped, the rest keep parameter order, and the space in "A
         // 100" is sent as "+".
         HostOrder o{"A 100", 2, 0, 0, 0, "local"};
         (void)c.HostList(bg, 12, o);
       },
       "GET",
       "/server-types/12/hosts?gpu_model=A+100&gpus=2&disk_type=local",
       {},
       false},
      {"ImageList", [&] { (void)c.ImageList(bg, 3); }, "GET", "/server-types/3/images", {}, false},
      {"PricingGet", [&] { (void)c.PricingGet(bg, 3); }, "GET", "/server-types/3/pricing", {}, false},
      {"SshKeyDelete", [&] { (void)c.SshKeyDelete(bg, 8); }, "DELETE", "/ssh-keys/8", {}, true},
      {"DiskCreate", [&] { (void)c.DiskCreate(bg, 5, 20); }, "POST", "/servers/5/disks", R"({"size_gb":20})", true},
      {"DiskExtend", [&] { (void)c.DiskExtend(bg, 5, "scsi1", 30); }, "PATCH", "/servers/5/disks/scsi1",
       R"({"size_gb":30})", true},
      {"DiskDelete", [&] { (void)c.DiskDelete(bg, 5, "scsi1"); }, "DELETE", "/servers/5/disks/scsi1", {}, true},
      {"IpAllocate without a type", [&] { (void)c.IpAllocate(bg, 0); }, "POST", "/ips", "{}", true},
      {"IpAllocate with a type", [&] { (void)c.IpAllocate(bg, 7); }, "POST", "/ips", R"({"server_type_id":7})", true},
      {"IpRelease", [&] { (void)c.IpRelease(bg, 9); }, "DELETE", "/ips/9", {}, true},
      {"NicCreate never sends link_down",
       [&] {
         // LinkDown is set here, yet the expected body holds only network_id.
         NicSpec s;
         s.LinkDown = true;
         s.NetworkID = 4;
         (void)c.NicCreate(bg, 5, s);
       },
       "POST", "/servers/5/network-interfaces", R"({"network_id":4})", true},
      {"NicUpdate sends link_down and empty ips",
       [&] {
         // An empty IPs list is sent as [] rather than left out, unlike an unset one.
         NicSpec s;
         s.LinkDown = true;
         s.IPs = std::vector<int64_t>{};
         (void)c.NicUpdate(bg, 5, "net1", s);
       },
       "PATCH", "/servers/5/network-interfaces/net1", R"({"ips":[],"link_down":true})", true},
      {"NicDelete",
       [&] { (void)c.NicDelete(bg, 5, "net1"); },
       "DELETE",
       "/servers/5/network-interfaces/net1",
       {},
       true},
      {"FirewallSetAll in field order",
       [&] {
         // Its keys come in field order, unlike the sorted bodies elsewhere in the table. An unset
         // enabled and rules still appear as false and [].
         FirewallSet f;
         f.PolicyOut = "accept";
         f.LogLevelIn = "info";
         (void)c.FirewallSetAll(bg, 5, f);
       },
       "PUT", "/servers/5/firewall", R"({"enabled":false,"policy_out":"accept","log_level_in":"info","rules":[]})",
       true},
      {"NetworkList", [&] { (void)c.NetworkList(bg); }, "GET", "/networks?skip_vm_count=1", {}, false},
      {"NetworkGet", [&] { (void)c.NetworkGet(bg, 7); }, "GET", "/networks/7?skip_vm_count=1", {}, false},
      {"NetworkCreate with empty cidr", [&] { (void)c.NetworkCreate(bg, "lan", ""); }, "POST", "/networks",
       R"({"cidr":"","name":"lan"})", true},
      {"NetworkUpdate with nothing", [&] { (void)c.NetworkUpdate(bg, 7, std::nullopt, std::nullopt); }, "PATCH",
       "/networks/7", "{}", true},
      {"NetworkUpdate with a name", [&] { (void)c.NetworkUpdate(bg, 7, std::string("n"), std::nullopt); }, "PATCH",
       "/networks/7", R"({"name":"n"})", true},
      {"NetworkDelete", [&] { (void)c.NetworkDelete(bg, 7); }, "DELETE", "/networks/7", {}, true},
      {"RouterFirewallRuleCreate",
       [&] {
         (void)c.RouterFirewallRuleCreate(
             bg, 5, {{"enabled", true}, {"description", std::string("a<b")}, {"action", std::string("accept")}});
       },
       "POST", "/servers/5/router/firewall-rules", R"({"action":"accept","description":"a\u003cb","enabled":true})",
       true},
      {"RouterFirewallRuleUpdate keeps null",
       [&] {
         (void)c.RouterFirewallRuleUpdate(bg, 5, 3, {{"description", nullptr}});
       },
       "PATCH", "/servers/5/router/firewall-rules/3", R"({"description":null})", true},
      {"RouterPortForwardCreate",
       [&] {
         (void)c.RouterPortForwardCreate(bg, 5, {{"priority", int64_t{10}}});
       },
       "POST", "/servers/5/router/port-forwards", R"({"priority":10})", true},
      {"RouterPortForwardDelete",
       [&] { (void)c.RouterPortForwardDelete(bg, 5, 3); },
       "DELETE",
       "/servers/5/router/port-forwards/3",
       {},
       true},
      {"RouterWireguardSet false", [&] { (void)c.RouterWireguardSet(bg, 5, false); }, "PUT",
       "/servers/5/router/wireguard", R"({"enabled":false})", true},
      {"RouterWireguardDeviceCreate", [&] { (void)c.RouterWireguardDeviceCreate(bg, 5, "phone", "pk="); }, "POST",
       "/servers/5/router/wireguard/devices", R"({"name":"phone","public_key":"pk="})", true},
      {"RouterOpenvpnSet false", [&] { (void)c.RouterOpenvpnSet(bg, 5, false); }, "PUT", "/servers/5/router/openvpn",
       R"({"enabled":false})", true},
      {"RouterOpenvpnDeviceRename", [&] { (void)c.RouterOpenvpnDeviceRename(bg, 5, "d1", "x"); }, "PATCH",
       "/servers/5/router/openvpn/devices/d1", R"({"name":"x"})", true},
      {"ObjectStorageReserve 0", [&] { (void)c.ObjectStorageReserve(bg, 0); }, "PUT", "/object-storage",
       R"({"reserved_tb":0})", true},
      {"ObjectStorageBucketCreate without lock", [&] { (void)c.ObjectStorageBucketCreate(bg, "b1", false); }, "POST",
       "/object-storage/buckets", R"({"name":"b1","object_lock":false})", true},
      {"ObjectStorageBucketGet escapes",
       [&] { (void)c.ObjectStorageBucketGet(bg, "a b/c"); },
       "GET",
       "/object-storage/buckets/a%20b%2Fc",
       {},
       false},
      {"ObjectStorageAccessKeyCreate has no body",
       [&] { (void)c.ObjectStorageAccessKeyCreate(bg); },
       "POST",
       "/object-storage/access-keys",
       {},
       true},
      {"ObjectStorageServiceAccountCreate", [&] { (void)c.ObjectStorageServiceAccountCreate(bg, "sa", "b1", "read"); },
       "POST", "/object-storage/service-accounts", R"({"access":"read","bucket":"b1","name":"sa"})", true},
      {"ObjectStorageServiceAccountDelete",
       [&] { (void)c.ObjectStorageServiceAccountDelete(bg, "sa"); },
       "DELETE",
       "/object-storage/service-accounts/sa",
       {},
       true},
  };
  // Each case must send exactly one request. The URL is the rig's base plus the path. Content-Type
  // is present exactly when a body is sent, and these requests never carry the project header.
  for (auto& tc : cases) {
    size_t before = rig.doer->Count();
    tc.call();
    ASSERT_EQ(rig.doer->Count(), before + 1) << tc.name;
    auto req = Sent();
    EXPECT_EQ(req.method, tc.method) << tc.name;
    EXPECT_EQ(req.url, "https://api.test/v1" + tc.path) << tc.name;
    EXPECT_EQ(req.body, tc.body) << tc.name;
    EXPECT_EQ(req.headers.Has("Content-Type"), tc.body.has_value()) << tc.name;
    EXPECT_EQ(req.headers.Has("Idempotency-Key"), tc.keyed) << tc.name;
    EXPECT_FALSE(req.headers.Has("Kalvora-Project")) << tc.name;
  }
}

// Each of "", "." and ".." fails, and the doer's count does not move, so no request was made.
TEST_F(Ops, BadPathParametersAreNeverSent) {
  for (std::string bad : {"", ".", ".."}) {
    size_t before = rig.doer->Count();
    auto b = c.ObjectStorageBucketGet(bg, bad);
    EXPECT_FALSE(b.ok());
    EXPECT_EQ(rig.doer->Count(), before);
  }
}

// An unknown action is refused with its name in the message, before any request.
TEST_F(Ops, UnknownPowerActionSendsNothing) {
  auto env = c.ServerPower(bg, 5, "hibernate");
  EXPECT_EQ(env.error().Message(), "unknown power action: hibernate");
  EXPECT_EQ(rig.doer->Count(), 0u);
}

// A 429 and then a 201: both attempts carry the same key, and that key is handed back. The created
// id 77 is recorded, and a non-terminal task leaves Done false.
TEST_F(Ops, ServerCreateRecordsAndReturnsItsKey) {
  rig.doer->Push(Reply::Status(429));
  rig.doer->Push(
      Reply::Status(201, R"({"data":{"id":77,"name":"a"},"task":{"id":"t","status":"pending","is_terminal":false}})"));
  std::string key;
  auto env = c.ServerCreate(bg, klapi::ServerCreateJSONRequestBody{}, &key);
  ASSERT_TRUE(env.ok()) << env.error().Message();
  EXPECT_EQ(env->Data.Id, 77);
  EXPECT_FALSE(env->Done());
  EXPECT_EQ(c.ServersCreatedHere(), IDSet{77});
  auto reqs = rig.doer->Requests();
  EXPECT_EQ(reqs[0].headers.Get("Idempotency-Key"), key);
  EXPECT_EQ(reqs[1].headers.Get("Idempotency-Key"), key);

  rig.doer->Push(Reply::Status(201, R"({"data":{"id":0}})"));
  (void)c.ServerCreate(bg, klapi::ServerCreateJSONRequestBody{});  // an id of 0 is not recorded
  // A failed create still hands out a key. It is a new 35-character key, and the recorded ids stay
  // {77}.
  rig.doer->Push(Reply::Problem(422, "invalid_request"));
  std::string key2;
  auto env2 = c.ServerCreate(bg, klapi::ServerCreateJSONRequestBody{}, &key2);
  EXPECT_FALSE(env2.ok());
  EXPECT_EQ(key2.size(), 35u);
  EXPECT_NE(key2, key);
  EXPECT_EQ(c.ServersCreatedHere(), IDSet{77});

  // When key generation fails, the reported key is "" and the create is still sent, only without
  // an Idempotency-Key header.
  ClientRig failing(std::make_shared<base::testing::FailingRandom>());
  std::string key3 = "unset";
  (void)failing.client->ServerCreate(bg, klapi::ServerCreateJSONRequestBody{}, &key3);  // only the key matters
  EXPECT_EQ(key3, "");
  EXPECT_FALSE(failing.doer->Last().headers.Has("Idempotency-Key"));
}

// Created follows the status: true on 201 and false on 200, even for the same body.
TEST_F(Ops, SshKeyAddTellsCreatedFromTheStatus) {
  rig.doer->Push(Reply::Status(201, R"({"data":{"id":3,"name":"k"}})"));
  auto k1 = c.SshKeyAdd(bg, "k", "ssh-ed25519 AAAA");
  ASSERT_TRUE(k1.ok());
  EXPECT_TRUE(k1->Created);
  EXPECT_EQ(k1->Key.Id, 3);
  rig.doer->Push(Reply::Status(200, R"({"data":{"id":3,"name":"k"}})"));
  auto k2 = c.SshKeyAdd(bg, "k", "ssh-ed25519 AAAA");
  ASSERT_TRUE(k2.ok());
  EXPECT_FALSE(k2->Created);
}

// These writes succeed whatever the body holds: text that is not JSON, HTML, or nothing at all.
TEST_F(Ops, TagWritesIgnoreTheBody) {
  rig.doer->Push(Reply::Status(200, "not json at all"));
  EXPECT_TRUE(c.ServerTagAdd(bg, 5, "x").ok());
  rig.doer->Push(Reply::Status(204, "<html>"));
  EXPECT_TRUE(c.ServerTagRemove(bg, 5, "x").ok());
  rig.doer->Push(Reply::Status(204));
  EXPECT_TRUE(c.ObjectStorageBucketDelete(bg, "b").ok());
}

// An empty 200 or 204 decodes to an empty record, or to an empty list.
TEST_F(Ops, EmptyAnswersGiveEmptyRecords) {
  rig.doer->Push(Reply::Status(200));
  auto os = c.ObjectStorageGet(bg);
  EXPECT_TRUE(os.ok());
  rig.doer->Push(Reply::Status(204));
  auto list = c.IpList(bg);
  EXPECT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
}

// DiskSlots returns every id, the system disk included. NewDiskSlots leaves out system disks and
// the ids in `before`, and sorts by id, so the listed order b2, sys, a9, c1 gives a9, b2. With
// null it gives all three non-system disks.
TEST_F(Ops, NewDiskSlots) {
  const char* disks =
      R"({"data":[{"id":"b2","is_system":false},{"id":"sys","is_system":true},{"id":"a9","is_system":false},)"
      R"({"id":"c1","is_system":false}]})";
  rig.doer->SetHandler([&](const klapi::HttpRequest&) { return Reply::Status(200, disks); });
  auto slots = c.DiskSlots(bg, 5);
  EXPECT_EQ(*slots, (std::set<std::string>{"a9", "b2", "c1", "sys"}));
  std::set<std::string> before = {"c1"};
  auto fresh = c.NewDiskSlots(bg, 5, &before);
  ASSERT_EQ(fresh->size(), 2u);
  EXPECT_EQ((*fresh)[0].Id, "a9");
  EXPECT_EQ((*fresh)[1].Id, "b2");
  auto all = c.NewDiskSlots(bg, 5, nullptr);
  EXPECT_EQ(all->size(), 3u);
}

// Only the successful allocation (id 31) is recorded. A 409 and a 201 whose id is not a number are
// not, and the second of these fails. No allocation is left pending, and no sleep happened.
TEST_F(Ops, IpAllocateAlwaysEndsItsAllocation) {
  rig.doer->Push(Reply::Status(201, R"({"data":{"id":31}})"));
  auto ip = c.IpAllocate(bg, 0);
  EXPECT_EQ(ip->Id, 31);
  rig.doer->Push(Reply::Problem(409, "quota_exceeded"));
  (void)c.IpAllocate(bg, 0);
  rig.doer->Push(Reply::Status(201, R"({"data":{"id":"x"}})"));
  auto bad = c.IpAllocate(bg, 0);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(c.IPsAllocatedHere(), IDSet{31});
  EXPECT_TRUE(c.WaitIPAllocationsIdle(bg));
  EXPECT_TRUE(rig.clock->Sleeps().empty());
}

// A 409 server_busy is resent with the identical body bytes and the same key. The answer's
// saved:false reaches the envelope.
TEST_F(Ops, RouterBodiesAreResentByteForByteWithTheSameKey) {
  rig.doer->Push(Reply::Problem(409, "server_busy"));
  rig.doer->Push(Reply::Status(201, R"({"data":{"number":1},"saved":false})"));
  auto env = c.RouterFirewallRuleCreate(bg, 5, {{"action", std::string("drop")}});
  ASSERT_TRUE(env.ok()) << env.error().Message();
  EXPECT_EQ(env->Saved, std::optional<bool>(false));
  auto reqs = rig.doer->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, reqs[1].body);
  EXPECT_EQ(reqs[0].headers.Get("Idempotency-Key"), reqs[1].headers.Get("Idempotency-Key"));
}

// A missing data field and an explicit null both give an empty Data and an envelope that is not
// done.
TEST_F(Ops, NetworkCreateWithATaskAndNoData) {
  for (const char* body : {R"({"task":{"id":"t","status":"pending","is_terminal":false}})",
                           R"({"data":null,"task":{"id":"t","status":"pending","is_terminal":false}})"}) {
    rig.doer->Push(Reply::Status(202, body));
    auto env = c.NetworkCreate(bg, "lan", "10.0.0.0/24");
    ASSERT_TRUE(env.ok());
    EXPECT_FALSE(env->Data.has_value());
    EXPECT_FALSE(env->Done());
  }
}

// The finders match names exactly, so "LAN" is skipped. They take the first listed match whose id
// is not excluded and give nothing once every match is excluded. NetworkIDs collects all three
// ids.
TEST_F(Ops, Finders) {
  const char* networks = R"({"data":[{"id":1,"name":"lan"},{"id":2,"name":"LAN"},{"id":3,"name":"lan"}]})";
  rig.doer->SetHandler([&](const klapi::HttpRequest&) { return Reply::Status(200, networks); });
  auto n1 = c.FindNetworkByName(bg, "lan", nullptr);
  ASSERT_TRUE(n1.ok() && n1->has_value());
  EXPECT_EQ((*n1)->Id, 1);
  IDSet ex = {1};
  auto n2 = c.FindNetworkByName(bg, "lan", &ex);
  ASSERT_TRUE(n2.ok() && n2->has_value());
  EXPECT_EQ((*n2)->Id, 3);
  ex = {1, 3};
  auto n3 = c.FindNetworkByName(bg, "lan", &ex);
  ASSERT_TRUE(n3.ok());
  EXPECT_FALSE(n3->has_value());
  auto ids = c.NetworkIDs(bg);
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (IDSet{1, 2, 3}));

  // The same rules hold for servers: id 4 first, then 5, then none.
  const char* servers = R"({"data":[{"id":4,"name":"web"},{"id":5,"name":"web"}]})";
  rig.doer->SetHandler([&](const klapi::HttpRequest&) { return Reply::Status(200, servers); });
  auto s1 = c.FindServerByName(bg, "web", nullptr);
  ASSERT_TRUE(s1.ok() && s1->has_value());
  EXPECT_EQ((*s1)->Id, 4);
  IDSet sx = {4};
  auto s2 = c.FindServerByName(bg, "web", &sx);
  ASSERT_TRUE(s2.ok() && s2->has_value());
  EXPECT_EQ((*s2)->Id, 5);
  sx = {4, 5};
  auto s3 = c.FindServerByName(bg, "web", &sx);
  ASSERT_TRUE(s3.ok());
  EXPECT_FALSE(s3->has_value());
}

}  // namespace
}  // namespace klclient
