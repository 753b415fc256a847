// Many remote calls at once on one client: the rate limiter admits exactly
// its budget, the registries lose no entry, and typed calls each get their
// own answer.
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing.h"
#include "internal/klclient/limiter.h"
#include "internal/klclient/ours.h"
#include "internal/klclient/testing/fixture.h"

namespace klclient {
namespace {

using namespace std::chrono_literals;

// 8 threads: the expected totals below are this count times the work each thread does.
constexpr int kThreads = 8;

// Starts n threads running fn(thread index) together and joins them.
template <class Fn>
void RunTogether(int n, Fn fn) {
  // Every thread spins on this flag before calling fn, so all n start as close together as
  // possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      fn(i);
    });
  }
  // Set only after all threads exist, so none starts its work early.
  go = true;
  for (auto& t : threads) t.join();
}

TEST(LimiterUnderContention, GrantsExactlyTheWindowBudgetPerSide) {
  auto clock = std::make_shared<base::testing::FakeClock>();
  limiter lim(clock, std::make_shared<base::testing::FixedRandom>());
  std::atomic<int> reads{0}, writes{0};
  klapi::HttpHeaders open;  // headers that close nothing, noted at the same time
  open.Add("RateLimit-Remaining", "5");
  open.Add("RateLimit-Reset", "0");
  RunTogether(kThreads, [&](int i) {
    for (int k = 0; k < 40; ++k) {
      // Thread i does 40 calls, and (i + k) is even for 20 of them. Over 8 threads that makes 160
      // read attempts and 160 write attempts. Writes are split between keyed and unkeyed kinds,
      // and both count as writes.
      CallKind kind = (i + k) % 2 == 0 ? kindRead : (k % 3 == 0 ? kindWriteUnkeyed : kindWrite);
      lim.observe(kind, &open, clock->Now(), clock->Wall());
      if (lim.reserve(kind).granted) ++(kind == kindRead ? reads : writes);
    }
  });
  // About half of the 160 read attempts are refused, and far more writes, so the counts show each
  // side held to its own budget under contention.
  EXPECT_EQ(reads.load(), 90);
  EXPECT_EQ(writes.load(), 20);
}

TEST(LimiterUnderContention, ConcurrentClosingsKeepTheLatest) {
  auto clock = std::make_shared<base::testing::FakeClock>();
  limiter lim(clock, std::make_shared<base::testing::FixedRandom>());
  // Thread i closes writes until epoch + 10 + i, so the latest closing is epoch + 17 for 8
  // threads.
  int64_t epoch = std::chrono::system_clock::to_time_t(clock->Wall());
  RunTogether(kThreads, [&](int i) {
    klapi::HttpHeaders h;
    h.Add("RateLimit-Remaining", "0");
    h.Add("RateLimit-Reset", std::to_string(epoch + 10 + i));
    lim.observe(kindWrite, &h, clock->Now(), clock->Wall());
  });
  const Admission refused = lim.reserve(kindWrite);
  EXPECT_FALSE(refused.granted);
  // The wait follows the latest closing (17 s) plus the 50 ms the test expects on top, whatever
  // order the threads ran in. A closing on writes leaves reads open.
  EXPECT_EQ(refused.wait, std::chrono::seconds(10 + kThreads - 1) + 50ms);
  EXPECT_TRUE(lim.reserve(kindRead).granted);
}

TEST(RegistriesUnderContention, KeepEveryEntryAndBalanceAllocations) {
  ours mine;
  described seen;
  RunTogether(kThreads, [&](int i) {
    for (int k = 0; k < 100; ++k) {
      // Ids are i * 1000 + k + 1 with k below 100, so no two threads share an id.
      int64_t id = i * 1000 + k + 1;
      IpAllocationGuard guard(mine);
      mine.addServer(id);
      seen.noteIP(id);
      seen.noteServerGone(id);
      (void)mine.busy();
      (void)mine.servers();
      // Only even k succeed: 50 per thread, 400 ips in all. busy() must still be back to 0 once
      // every guard is gone.
      if (k % 2 == 0) guard.succeeded(id);
    }
  });
  EXPECT_EQ(mine.busy(), 0);
  EXPECT_EQ(mine.servers().size(), static_cast<size_t>(kThreads * 100));
  EXPECT_EQ(mine.ips().size(), static_cast<size_t>(kThreads * 50));
  for (int i = 0; i < kThreads; ++i) {
    // i * 1000 + 1 is each thread's first id and i * 1000 + 100 its last.
    EXPECT_TRUE(seen.ip(i * 1000 + 1));
    EXPECT_TRUE(seen.serverGone(i * 1000 + 100));
  }
}

TEST(ClientUnderContention, EachCallGetsItsOwnAnswer) {
  testing::ClientRig rig(std::make_shared<testing::CountingRandom>());
  rig.doer->SetHandler([](const klapi::HttpRequest& req) {
    // "/projects/<id>": answer with that id; some calls are refused once.
    std::string id = req.url.substr(req.url.rfind('/') + 1);
    return testing::Reply::Status(200, "{\"data\":{\"id\":" + id + ",\"name\":\"p" + id + "\"}}");
  });
  std::atomic<int> wrong{0};
  RunTogether(kThreads, [&](int i) {
    auto ctx = base::Context::Background();
    for (int k = 0; k < 25; ++k) {
      int64_t id = i * 100 + k + 1;
      auto project = rig.client->AccountProjectGet(ctx, id);
      // Any mixing of answers between threads shows up as a wrong id or name.
      if (!project.ok() || project->ID != id || project->Name != "p" + std::to_string(id)) ++wrong;
      rig.client->NoteDescribedIP(id);
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  // 8 × 25 = 200 requests means one request per call.
  EXPECT_EQ(rig.doer->Count(), static_cast<size_t>(kThreads * 25));
  EXPECT_TRUE(rig.client->DescribedIP(1));
}

TEST(ClientUnderContention, WritesCarryDistinctIdempotencyKeys) {
  testing::ClientRig rig(std::make_shared<testing::CountingRandom>());
  rig.doer->SetHandler(
      [](const klapi::HttpRequest&) { return testing::Reply::Status(201, R"({"data":{"id":9,"name":"n"}})"); });
  RunTogether(kThreads, [&](int) {
    auto ctx = base::Context::Background();
    for (int k = 0; k < 2; ++k) (void)rig.client->AccountProjectCreate(ctx, "n", std::nullopt);
  });
  std::set<std::string> keys;
  for (const auto& req : rig.doer->Requests()) keys.insert(req.headers.Get("Idempotency-Key"));
  // 8 threads × 2 creates gives 16 requests. They need 16 distinct keys and none empty.
  EXPECT_EQ(keys.size(), static_cast<size_t>(kThreads * 2));
  EXPECT_EQ(keys.count(""), 0u);
}

// The hints of a final error follow the request that got it: with a token of
// a VDC project only the object storage paths get the product hint, however
// the calls interleave.
TEST(ClientUnderContention, EachFinalErrorIsExplainedByItsOwnRequest) {
  testing::ClientRig rig(std::make_shared<testing::CountingRandom>());
  rig.doer->SetHandler([](const klapi::HttpRequest& req) {
    // Only the project lookup succeeds, and it reports the VDC product. Every other path gets a
    // 404.
    if (req.url.ends_with("/v1/project")) {
      return testing::Reply::Status(200, R"({"data":{"id":1,"name":"p","product":"vdc"}})");
    }
    return testing::Reply::Problem(404, "not_found");
  });
  std::atomic<int> wrong{0};
  RunTogether(kThreads, [&](int i) {
    auto ctx = base::Context::Background();
    for (int k = 0; k < 10; ++k) {
      const bool bucket = (i + k) % 2 == 0;
      base::Error err = bucket ? rig.client->ObjectStorageBucketGet(ctx, "b" + std::to_string(k)).error()
                               : rig.client->ServerGet(ctx, i * 100 + k + 1).error();
      auto e = AsAPIError(err);
      // A bucket error must carry the hint and a server error must not. Any other pairing counts
      // as wrong.
      if (e == nullptr || e->ProductHint.empty() != !bucket) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

TEST(OnceCachesUnderContention, OneRequestPerEntryAndFailuresKept) {
  testing::ClientRig rig(std::make_shared<testing::CountingRandom>());
  std::mutex mu;
  std::map<std::string, int> hits;  // request path -> sends
  rig.doer->SetHandler([&](const klapi::HttpRequest& req) {
    // The +3 skips "/v1", so the map keys are paths such as "/server-types/2/images".
    std::string path = req.url.substr(req.url.find("/v1") + 3);
    {
      std::lock_guard<std::mutex> l(mu);
      hits[path]++;
    }
    if (path == "/server-types/2/images") return testing::Reply::Problem(404, "server_type_not_found");
    if (path.find("/pricing") != std::string::npos)
      return testing::Reply::Status(200, R"({"data":{"currency":"EUR"}})");
    if (path.find("/images") != std::string::npos) return testing::Reply::Status(200, R"({"data":[{}]})");
    return testing::Reply::Status(200, R"({"data":[{"id":7}]})");
  });
  std::atomic<int> wrong{0};
  RunTogether(kThreads, [&](int i) {
    auto ctx = base::Context::Background();
    for (int k = 0; k < 6; ++k) {
      // type cycles over 0, 1 and 2, so every thread asks for each image and pricing entry.
      int64_t type = (i + k) % 3;
      if (rig.client->ServerTypeListOnce(ctx).value().size() != 1) ++wrong;
      if (rig.client->ServerListOnce(ctx).value().size() != 1) ++wrong;
      auto images = rig.client->ImageListOnce(ctx, type);
      // Images for type 2 must fail every time, even though the handler is hit only once for that
      // path. A kept failure is what makes that hold.
      if (images.ok() != (type != 2)) ++wrong;
      if (!rig.client->PricingGetOnce(ctx, type).ok()) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  for (const auto& [path, n] : hits) EXPECT_EQ(n, 1) << path;
  // 48 iterations of 4 calls each make 192 calls, which must reduce to 8 requests.
  EXPECT_EQ(hits.size(), 2u + 3u + 3u);  // types, servers, images x3, pricing x3
}

}  // namespace
}  // namespace klclient
