/*
 * Tests the client's waiters and once-caches against a scripted fake HTTP doer. Each ClientRig is
 * given replies with Push, and a handler answers once those run out. Most waiter tests check the
 * result and also the exact request count from Count(), so a change to how 404s are counted, how
 * errors are tolerated or the order of probing shows up as a count mismatch. The fake clock
 * records every sleep, which lets the settled test check the delay sequence. The once-cache tests
 * check that callers share one fetch per key, and that a failure stays cached.
 */
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "internal/klclient/envelope.h"
#include "internal/klclient/testing/fixture.h"

namespace klclient {
namespace {

using namespace std::chrono_literals;
using testing::ClientRig;
using testing::Reply;

// A nonempty code adds an error object, e.g. ,"error":{"code":"disk_full"}. An empty code omits
// the object entirely, which is how the "failed without a code" case exercises the fallback code.
std::string TaskBody(const std::string& status, bool terminal, const std::string& code = "") {
  std::string err = code.empty() ? "" : R"(,"error":{"code":")" + code + R"("})";
  return R"({"data":{"id":"t-1","status":")" + status + R"(","is_terminal":)" + (terminal ? "true" : "false") + err +
         "}}";
}

// Always id 5, the id the tests pass to the server waiters.
std::string ServerBody(bool power, const std::string& status) {
  return R"({"data":{"id":5,"name":"s","power":)" + std::string(power ? "true" : "false") + R"(,"status":")" + status +
         R"("}})";
}

// A task that is not terminal, so WaitTask always polls instead of deciding locally.
klapi::Task Pending() {
  klapi::Task t;
  t.Id = "t-1";
  t.Status = klapi::TaskStatus("running");
  return t;
}

// Uses the same intervals as the provider's waitCfg but leaves MaxTolerated at 0, so the client's
// default of five tolerated errors applies.
wait::Config Cfg() {
  wait::Config c;
  c.MinInterval = 2s;
  c.MaxInterval = 30s;
  c.Multiplier = 1.5;
  c.InitialDelay = 3s;
  return c;
}

// Holds one rig for single-scenario tests; table-driven tests build a fresh ClientRig per case so
// scripts never leak between cases.
class Waiters : public ::testing::Test {
 protected:
  ClientRig rig;
  Client& c = *rig.client;
  base::Context bg = base::Context::Background();
};

// Every case here is decided without a request: no task, an empty id, and tasks already terminal.
// A count of zero proves that.
TEST_F(Waiters, TaskDecidedWithoutARequest) {
  EXPECT_TRUE(c.WaitTask(bg, std::nullopt, Cfg()).ok());
  klapi::Task empty;
  EXPECT_TRUE(c.WaitTask(bg, empty, Cfg()).ok());
  klapi::Task failed = Pending();
  failed.IsTerminal = true;
  failed.Status = klapi::TaskStatus("failed");
  base::Error err = c.WaitTask(bg, failed, Cfg());
  ASSERT_NE(err.As<wait::FailedError>(), nullptr);
  EXPECT_EQ(err.Message(),
            "the platform could not complete the operation (operation_failed); task ID t-1 - quote it in support "
            "requests");
  klapi::Task done = failed;
  done.Status = klapi::TaskStatus("succeeded");
  EXPECT_TRUE(c.WaitTask(bg, done, Cfg()).ok());
  EXPECT_EQ(rig.doer->Count(), 0u);
}

TEST_F(Waiters, TaskOutcomes) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string want;  // "" success, "vanished", or the error text
  };
  auto nf = Reply::Problem(404, "task_not_found");
  // A read is resent four times by the call loop: five 503s make one
  // transient error for the waiter.
  std::vector<Reply> busy(5, Reply::Problem(503, "maintenance"));
  // Concatenates reply groups, so a case can mix single replies with five-reply transient bursts.
  auto seq = [](std::initializer_list<std::vector<Reply>> parts) {
    std::vector<Reply> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // In the mixed case, the transient burst is neither a 404 nor a success, so one 404 plus three
  // more still reaches four. In the last case, 30 replies make six transient errors, one more than
  // the default five that are tolerated.
  std::vector<Case> cases = {
      {"succeeds after running",
       {Reply::Status(200, TaskBody("running", false)), Reply::Status(200, TaskBody("succeeded", true))},
       ""},
      {"four 404s in a row vanish", {nf, nf, nf, nf}, "vanished"},
      {"a transient error between 404s does not reset the count", seq({{nf}, busy, {nf, nf, nf}}), "vanished"},
      {"a successful read resets the count",
       {nf, nf, nf, Reply::Status(200, TaskBody("running", false)), nf, nf, nf,
        Reply::Status(200, TaskBody("succeeded", true))},
       ""},
      {"a failed task names its code",
       {Reply::Status(200, TaskBody("failed", true, "disk_full"))},
       "the platform could not complete the operation (disk_full); task ID t-1 - quote it in support requests"},
      {"a failed task without a code",
       {Reply::Status(200, TaskBody("failed", true, ""))},
       "the platform could not complete the operation (operation_failed); task ID t-1 - quote it in support requests"},
      {"six transient errors end the wait", seq({busy, busy, busy, busy, busy, busy}), "kalvora API: maintenance (t)"},
  };
  for (auto& tc : cases) {
    ClientRig r;
    for (auto& rep : tc.replies) r.doer->Push(rep);
    // Any request beyond the script gets a 400 that is not transient, so an extra read would fail
    // the case and also push Count above the script size.
    r.doer->SetHandler([](const klapi::HttpRequest&) { return Reply::Problem(400, "script_exhausted"); });
    base::Error err = r.client->WaitTask(bg, Pending(), Cfg());
    if (tc.want.empty()) {
      EXPECT_TRUE(err.ok()) << tc.name << ": " << err.Message();
    } else if (tc.want == "vanished") {
      EXPECT_TRUE(err == ErrTaskVanished()) << tc.name << ": " << err.Message();
    } else {
      EXPECT_EQ(err.Message(), tc.want) << tc.name;
    }
    // Every scripted reply must be consumed and no more, which pins the exact number of reads each
    // outcome takes.
    EXPECT_EQ(r.doer->Count(), tc.replies.size()) << tc.name;
  }
}

// The caller's never-tolerate predicate is replaced, but MaxTolerated 1 is kept. Ten 503s make two
// transient errors of five resends each: the first is tolerated, the second ends the wait, and all
// ten requests are sent.
TEST_F(Waiters, CallersToleranceIsReplacedButTheirCountKept) {
  wait::Config cfg = Cfg();
  cfg.Tolerate = [](const base::Error&) { return false; };
  cfg.MaxTolerated = 1;
  rig.doer->PushN(10, Reply::Problem(503, "maintenance"));
  rig.doer->SetHandler([](const klapi::HttpRequest&) { return Reply::Problem(400, "script_exhausted"); });
  base::Error err = c.WaitTask(bg, Pending(), cfg);
  EXPECT_TRUE(IsTransient(err));
  EXPECT_EQ(rig.doer->Count(), 10u);
}

// The first read happens immediately (a 0s sleep), and the second comes after MinInterval (2s);
// Cfg's 3s InitialDelay never applies here.
TEST_F(Waiters, SettledProbesAtOnce) {
  rig.doer->Push(Reply::Status(200, ServerBody(true, "rebooting")));
  rig.doer->Push(Reply::Status(200, ServerBody(true, "running")));
  auto s = c.WaitServerSettled(bg, 5, Cfg());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Status.str(), "running");
  EXPECT_EQ(rig.clock->Sleeps(), (std::vector<Duration>{0s, 2s}));
}

TEST_F(Waiters, Power) {
  struct Case {
    bool power;
    std::string status;
    bool wantOn;
    const char* outcome;  // "done", "failed", "pending"
  };
  // Off with "error" while wanting on fails. On with "error" is done, because matching power wins.
  // "starting" stays pending until the second scripted reply.
  for (const auto& tc : std::vector<Case>{{true, "running", true, "done"},
                                          {false, "error", true, "failed"},
                                          {true, "error", true, "done"},
                                          {true, "starting", true, "pending"},
                                          {false, "stopped", false, "done"}}) {
    ClientRig r;
    r.doer->Push(Reply::Status(200, ServerBody(tc.power, tc.status)));
    // This reply has the wanted power and a running status, so it settles any case that was still
    // pending on the second read.
    r.doer->Push(Reply::Status(200, ServerBody(tc.wantOn, "running")));
    auto s = r.client->WaitServerPower(bg, 5, tc.wantOn, Cfg());
    std::string what = tc.status + (tc.power ? " on" : " off");
    if (std::string(tc.outcome) == "failed") {
      ASSERT_NE(s.error().As<wait::FailedError>(), nullptr) << what;
      EXPECT_EQ(s.error().Message(), "the server status is error");
    } else {
      EXPECT_TRUE(s.ok()) << what;
      // Done cases take one read and pending cases take two; a failed case stops after its first
      // read.
      EXPECT_EQ(r.doer->Count(), std::string(tc.outcome) == "done" ? 1u : 2u) << what;
    }
  }
}

TEST_F(Waiters, Gone) {
  rig.doer->Push(Reply::Status(200, ServerBody(false, "removing")));
  rig.doer->Push(Reply::Problem(404, "server_not_found"));
  EXPECT_TRUE(c.WaitServerGone(bg, 5, Cfg()).ok());

  // "not_found" is not the server's own not-found code, so the wait ends with that error instead
  // of success.
  rig.doer->Push(Reply::Problem(404, "not_found"));
  base::Error err = c.WaitServerGone(bg, 5, Cfg());
  EXPECT_EQ(ErrorCode(err), "not_found");
}

TEST_F(Waiters, IpsDetached) {
  EXPECT_TRUE(c.WaitIpsDetached(bg, {}, Cfg()).ok());
  EXPECT_EQ(rig.doer->Count(), 0u);

  rig.doer->Push(Reply::Status(200, R"({"data":{"id":1}})"));
  rig.doer->Push(Reply::Status(200, R"({"data":{"id":2,"server_id":5}})"));  // the pass stops here
  // The second pass rereads id 1, finds id 2 deleted and id 3 detached: five reads in all.
  rig.doer->Push(Reply::Status(200, R"({"data":{"id":1}})"));
  rig.doer->Push(Reply::Problem(404, "ip_not_found"));
  rig.doer->Push(Reply::Status(200, R"({"data":{"id":3}})"));
  EXPECT_TRUE(c.WaitIpsDetached(bg, {1, 2, 3}, Cfg()).ok());
  EXPECT_EQ(rig.doer->Count(), 5u);

  // Nothing is tolerated under the caller's config, transient answers included.
  ClientRig r;
  // After the call loop's resends, five 503s make a single transient error, and under the caller's
  // config it is not slept over.
  r.doer->PushN(5, Reply::Problem(503, "maintenance"));
  EXPECT_TRUE(IsTransient(r.client->WaitIpsDetached(bg, {1}, Cfg())));
}

TEST_F(Waiters, DeadlineEndsTheWaitWithTheTimeOut) {
  rig.doer->SetHandler([](const klapi::HttpRequest&) { return Reply::Status(200, TaskBody("running", false)); });
  auto [ctx, cancel] = base::WithCancel(bg);
  int n = 0;
  wait::Config cfg = Cfg();
  cfg.OnAttempt = [&](int64_t, Duration) {
    // Cancelling with a deadline error on the third attempt must surface as the waiter's own
    // time-out error, not as the raw deadline.
    if (++n == 3) cancel(base::DeadlineExceeded());
  };
  base::Error err = c.WaitTask(ctx, Pending(), cfg);
  EXPECT_TRUE(err.Is(wait::ErrWaitTimedOut())) << err.Message();
}

// --- once-caches ---

TEST(OnceCaches, TwoConcurrentCallersShareOneRequest) {
  // Both threads ask for key 7. The handler's pause keeps the first fetch running, so the second
  // caller joins it instead of sending its own request.
  ClientRig rig;
  std::atomic<int> requests{0};
  rig.doer->SetHandler([&](const klapi::HttpRequest&) {
    requests++;
    std::this_thread::sleep_for(50ms);  // hold the fetch so the second caller waits on it
    return Reply::Status(200, R"({"data":[{"id":"debian-12","name":"debian"}]})");
  });
  std::vector<klapi::Image> a, b;
  std::thread t1([&] { a = rig.client->ImageListOnce(base::Context::Background(), 7).value(); });
  std::thread t2([&] { b = rig.client->ImageListOnce(base::Context::Background(), 7).value(); });
  t1.join();
  t2.join();
  EXPECT_EQ(requests.load(), 1);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 1u);
  (void)rig.client->ImageListOnce(base::Context::Background(), 8);
  EXPECT_EQ(requests.load(), 2);
}

TEST(OnceCaches, FailuresAreKeptForTheClientsLife) {
  ClientRig rig;
  rig.doer->SetHandler([](const klapi::HttpRequest&) { return Reply::Status(200, R"({"data":[]})"); });
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The context is cancelled before the first call, so the fetch fails before any request is sent,
  // and that failure is cached for later calls even with a live context.
  cancel();
  auto list = rig.client->ServerListOnce(ctx);
  EXPECT_TRUE(list.error() == base::Cancelled());
  auto list2 = rig.client->ServerListOnce(base::Context::Background());
  EXPECT_TRUE(list2.error() == base::Cancelled());
  EXPECT_EQ(rig.doer->Count(), 0u);

  // API errors are cached the same way: the 404 for pricing key 3 is fetched once and both calls
  // get equal errors. ServerTypeListOnce then fetches once from the handler, which makes two
  // requests in total.
  rig.doer->Push(Reply::Problem(404, "server_type_not_found"));
  auto p1 = rig.client->PricingGetOnce(base::Context::Background(), 3);
  auto p2 = rig.client->PricingGetOnce(base::Context::Background(), 3);
  EXPECT_TRUE(Gone(p2.error(), "server_type_not_found"));
  EXPECT_TRUE(p1.error() == p2.error());
  auto t1 = rig.client->ServerTypeListOnce(base::Context::Background());
  auto t2 = rig.client->ServerTypeListOnce(base::Context::Background());
  EXPECT_EQ(rig.doer->Count(), 2u);
}

}  // namespace
}  // namespace klclient
