#include "tfplugin/server/plugin_server.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "tfplugin/proto/grpc_controller.grpc.pb.h"
#include "tfplugin/proto/grpc_stdio.grpc.pb.h"
#include "tfplugin/proto/health.grpc.pb.h"
#include "tfplugin/proto/tfplugin6.grpc.pb.h"
#include "tfplugin/server/certificate.h"

namespace tfplugin::server {
namespace {

constexpr size_t kBig = 5 * 1024 * 1024;  // over gRPC's 4 MiB default

// Answers the schema (with a large description on request) and echoes the
// size of the configuration it was sent.
class TestProvider final : public tfplugin6::Provider::Service {
 public:
  grpc::Status GetProviderSchema(grpc::ServerContext*, const tfplugin6::GetProviderSchema::Request*,
                                 tfplugin6::GetProviderSchema::Response* resp) override {
    auto* block = resp->mutable_provider()->mutable_block();
    block->set_description(big_answer ? std::string(kBig, 'd') : "test");
    return grpc::Status::OK;
  }
  grpc::Status ValidateProviderConfig(grpc::ServerContext*, const tfplugin6::ValidateProviderConfig::Request* req,
                                      tfplugin6::ValidateProviderConfig::Response* resp) override {
    resp->add_diagnostics()->set_summary(std::to_string(req->config().msgpack().size()));
    return grpc::Status::OK;
  }
  // Blocks until released, to hold a call in flight.
  grpc::Status ConfigureProvider(grpc::ServerContext*, const tfplugin6::ConfigureProvider::Request*,
                                 tfplugin6::ConfigureProvider::Response*) override {
    entered.set_value();
    release_future.wait();
    return grpc::Status::OK;
  }
  bool big_answer = false;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> release_future = release.get_future().share();
};

// Re-pads and wraps the handshake's certificate field into PEM.
std::string Base64ToPem(const std::string& b64) {
  std::string s = b64;
  while (s.size() % 4 != 0) s += '=';
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < s.size(); i += 64) pem += s.substr(i, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

std::shared_ptr<grpc::Channel> Dial(const PluginServer& server, std::shared_ptr<grpc::ChannelCredentials> creds) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxMessageBytes);
  args.SetMaxSendMessageSize(kMaxMessageBytes);
  args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel("unix:" + server.socket_path(), creds, args);
}

std::shared_ptr<grpc::ChannelCredentials> ClientTls(const PluginServer& server, const ServerCertificate* client) {
  grpc::SslCredentialsOptions opts;
  opts.pem_root_certs = Base64ToPem(server.cert_base64());
  if (client != nullptr) {
    opts.pem_private_key = client->key_pem;
    opts.pem_cert_chain = client->cert_pem;
  }
  return grpc::SslCredentials(opts);
}

// grpc.health.v1.Health/Check by hand: request {service: "plugin"} is
// 0a 06 "plugin"; the answer {status: SERVING} is 08 01.
grpc::Status HealthCheck(const std::shared_ptr<grpc::Channel>& channel, std::string service, std::string* answer) {
  grpc::GenericStub stub(channel);
  std::string req = std::string("\x0a", 1) + static_cast<char>(service.size()) + service;
  grpc::Slice slice(req);
  grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, "/grpc.health.v1.Health/Check", grpc::StubOptions(), &request, &response,
                 [&](grpc::Status s) { done.set_value(s); });
  grpc::Status status = done.get_future().get();
  std::vector<grpc::Slice> slices;
  if (status.ok() && response.Dump(&slices).ok()) {
    answer->clear();
    for (auto& s : slices) answer->append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return status;
}

grpc::Status GetSchema(const std::shared_ptr<grpc::Channel>& channel, tfplugin6::GetProviderSchema::Response* resp) {
  auto stub = tfplugin6::Provider::NewStub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  return stub->GetProviderSchema(&ctx, {}, resp);
}

class PluginServerTest : public ::testing::Test {
 protected:
  base::Error Start(std::string client_cert_pem, std::function<void()> stop_provider = {}) {
    PluginServerConfig cfg;
    cfg.provider = provider_;
    cfg.stop_provider = std::move(stop_provider);
    cfg.client_cert_pem = std::move(client_cert_pem);
    return PluginServer::Start(std::move(cfg), &server_);
  }
  // A ConfigureProvider call that the test provider holds until released;
  // returns once the handler has been entered.
  std::future<grpc::Status> HeldCall() {
    auto call = std::async(std::launch::async, [this] {
      auto stub = tfplugin6::Provider::NewStub(Dial(*server_, grpc::InsecureChannelCredentials()));
      grpc::ClientContext ctx;
      tfplugin6::ConfigureProvider::Response resp;
      return stub->ConfigureProvider(&ctx, {}, &resp);
    });
    provider_->entered.get_future().wait();
    return call;
  }
  std::shared_ptr<TestProvider> provider_ = std::make_shared<TestProvider>();
  std::unique_ptr<PluginServer> server_;
};

TEST_F(PluginServerTest, MutualTlsAcceptsOnlyTheHostCertificate) {
  ServerCertificate host, stranger;
  ASSERT_TRUE(GenerateServerCertificate(base::RealClock()->Wall(), &host).ok());
  ASSERT_TRUE(GenerateServerCertificate(base::RealClock()->Wall(), &stranger).ok());
  ASSERT_TRUE(Start(host.cert_pem).ok());
  ASSERT_FALSE(server_->cert_base64().empty());

  auto channel = Dial(*server_, ClientTls(*server_, &host));
  tfplugin6::GetProviderSchema::Response schema;
  ASSERT_TRUE(GetSchema(channel, &schema).ok());
  EXPECT_EQ(schema.provider().block().description(), "test");
  std::string health;
  ASSERT_TRUE(HealthCheck(channel, "plugin", &health).ok());
  EXPECT_EQ(health, std::string("\x08\x01", 2));  // SERVING

  // No client certificate, or one the host did not send: refused.
  EXPECT_FALSE(GetSchema(Dial(*server_, ClientTls(*server_, nullptr)), &schema).ok());
  EXPECT_FALSE(GetSchema(Dial(*server_, ClientTls(*server_, &stranger)), &schema).ok());
  // Nor does plaintext get through.
  EXPECT_FALSE(GetSchema(Dial(*server_, grpc::InsecureChannelCredentials()), &schema).ok());
}

TEST_F(PluginServerTest, PlaintextWithoutClientCertificate) {
  ASSERT_TRUE(Start("").ok());
  EXPECT_TRUE(server_->cert_base64().empty());
  tfplugin6::GetProviderSchema::Response schema;
  EXPECT_TRUE(GetSchema(Dial(*server_, grpc::InsecureChannelCredentials()), &schema).ok());
}

TEST_F(PluginServerTest, UnreadableClientCertificateIsAnError) {
  EXPECT_FALSE(Start("-----BEGIN CERTIFICATE-----\nxx\n-----END CERTIFICATE-----\n").ok());
}

TEST_F(PluginServerTest, MessagesOverFourMebibytesPassBothWays) {
  provider_->big_answer = true;
  ASSERT_TRUE(Start("").ok());
  auto channel = Dial(*server_, grpc::InsecureChannelCredentials());

  tfplugin6::GetProviderSchema::Response schema;
  ASSERT_TRUE(GetSchema(channel, &schema).ok());
  EXPECT_EQ(schema.provider().block().description().size(), kBig);

  auto stub = tfplugin6::Provider::NewStub(channel);
  tfplugin6::ValidateProviderConfig::Request req;
  req.mutable_config()->set_msgpack(std::string(kBig, 'x'));
  tfplugin6::ValidateProviderConfig::Response resp;
  grpc::ClientContext ctx;
  ASSERT_TRUE(stub->ValidateProviderConfig(&ctx, req, &resp).ok());
  EXPECT_EQ(resp.diagnostics(0).summary(), std::to_string(kBig));
}

TEST_F(PluginServerTest, ControllerShutdownEndsServingWithStdioStreamOpen) {
  ASSERT_TRUE(Start("").ok());
  auto channel = Dial(*server_, grpc::InsecureChannelCredentials());

  // The host keeps a stdio stream open for the life of the connection.
  auto stdio = plugin::GRPCStdio::NewStub(channel);
  grpc::ClientContext stream_ctx;
  auto reader = stdio->StreamStdio(&stream_ctx, google::protobuf::Empty());
  reader->WaitForInitialMetadata();  // the stream is open on the server
  auto stream_done = std::async(std::launch::async, [&] {
    plugin::StdioData data;
    while (reader->Read(&data)) {
    }
    return reader->Finish();
  });

  auto controller = plugin::GRPCController::NewStub(channel);
  grpc::ClientContext ctx;
  plugin::Empty empty;
  ASSERT_TRUE(controller->Shutdown(&ctx, empty, &empty).ok());
  EXPECT_TRUE(server_->shutdown_signal().WaitFor(std::chrono::seconds(10)));

  // Stop must not wait out the open stream: it returns long before the grace.
  auto stopped = std::async(std::launch::async, [&] { server_->Stop(std::chrono::hours(1)); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(stream_done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(stream_done.get().ok());
}

TEST_F(PluginServerTest, HealthReportsThePluginServing) {
  ASSERT_TRUE(Start("").ok());
  auto channel = Dial(*server_, grpc::InsecureChannelCredentials());
  struct Case {
    std::string service;
    grpc::StatusCode code;
    std::string answer;
  };
  for (const Case& c :
       {Case{"plugin", grpc::StatusCode::OK, std::string("\x08\x01", 2)},
        Case{"", grpc::StatusCode::OK, std::string("\x08\x01", 2)}, Case{"other", grpc::StatusCode::NOT_FOUND, ""}}) {
    std::string answer;
    grpc::Status status = HealthCheck(channel, c.service, &answer);
    EXPECT_EQ(status.error_code(), c.code) << c.service;
    if (status.ok()) {
      EXPECT_EQ(answer, c.answer) << c.service;
    }
  }
}

TEST_F(PluginServerTest, HealthWatchSendsTheStatusAndEndsWithServing) {
  ASSERT_TRUE(Start("").ok());
  auto health = grpc::health::v1::Health::NewStub(Dial(*server_, grpc::InsecureChannelCredentials()));
  using grpc::health::v1::HealthCheckResponse;
  for (auto [service, want] :
       {std::pair{"plugin", HealthCheckResponse::SERVING}, std::pair{"other", HealthCheckResponse::SERVICE_UNKNOWN}}) {
    grpc::ClientContext ctx;
    grpc::health::v1::HealthCheckRequest req;
    req.set_service(service);
    auto reader = health->Watch(&ctx, req);
    HealthCheckResponse resp;
    ASSERT_TRUE(reader->Read(&resp)) << service;
    EXPECT_EQ(resp.status(), want) << service;
    ctx.TryCancel();
    (void)reader->Finish();
  }
  grpc::ClientContext ctx;
  auto reader = health->Watch(&ctx, {});
  HealthCheckResponse resp;
  ASSERT_TRUE(reader->Read(&resp));
  auto stopped = std::async(std::launch::async, [&] { server_->Stop(std::chrono::hours(1)); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(reader->Read(&resp));
}

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

// A reattached host opens a stdio stream on every run and hangs up at its
// end without a Shutdown: each stream's handler must end with it, not hold
// a thread until the plugin stops.
TEST_F(PluginServerTest, StdioStreamEndsWhenTheClientHangsUp) {
  ASSERT_TRUE(Start("").ok());
  auto open_and_leave = [&] {
    auto channel = Dial(*server_, grpc::InsecureChannelCredentials());
    auto stdio = plugin::GRPCStdio::NewStub(channel);
    grpc::ClientContext ctx;
    auto reader = stdio->StreamStdio(&ctx, google::protobuf::Empty());
    reader->WaitForInitialMetadata();
    ctx.TryCancel();
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
  };
  constexpr int kRuns = 48;
  // gRPC's own thread pools (shared by this test's client and the server)
  // grow with the first streams: a first round lets them reach their size.
  for (int i = 0; i < kRuns; i++) open_and_leave();
  const size_t before = ThreadCount();
  for (int i = 0; i < kRuns; i++) open_and_leave();
  // Idle server threads come and go; a thread held per stream would not.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadCount() >= before + kRuns / 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LT(ThreadCount(), before + kRuns / 2);
}

TEST_F(PluginServerTest, StopLetsACallInFlightFinish) {
  ASSERT_TRUE(Start("").ok());
  auto call = HeldCall();
  auto stopped = std::async(std::launch::async, [&] { server_->Stop(std::chrono::seconds(60)); });
  // Still waiting for the call, not cutting it off.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  provider_->release.set_value();
  ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(call.get().ok());
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// Stop first cancels what the provider does (its stop releases the held
// call here), so the grace is only the time the handler takes to return.
TEST_F(PluginServerTest, StopCancelsTheProvidersCallsBeforeWaitingForThem) {
  ASSERT_TRUE(Start("", [this] { provider_->release.set_value(); }).ok());
  auto call = HeldCall();
  auto stopped = std::async(std::launch::async, [&] { server_->Stop(std::chrono::hours(1)); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(call.get().ok()) << "the call was cut off, not answered";
}

TEST_F(PluginServerTest, StopDoesNotWaitForAnIdleClientConnection) {
  ASSERT_TRUE(Start("").ok());
  // A client that made a call and keeps its channel open, as a test client
  // (or a reattached host between runs) does.
  auto channel = Dial(*server_, grpc::InsecureChannelCredentials());
  tfplugin6::GetProviderSchema::Response schema;
  ASSERT_TRUE(GetSchema(channel, &schema).ok());
  auto stopped = std::async(std::launch::async, [&] { server_->Stop(std::chrono::hours(1)); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(PluginServerTest, SocketLivesInAPrivateDirectoryRemovedAtTheEnd) {
  ASSERT_TRUE(Start("").ok());
  const std::string sock = server_->socket_path();
  const std::string dir = sock.substr(0, sock.rfind('/'));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  server_.reset();
  EXPECT_NE(::stat(sock.c_str(), &st), 0);
  EXPECT_NE(::stat(dir.c_str(), &st), 0);
}

TEST_F(PluginServerTest, StopRemovesTheSocketDirectoryAtOnce) {
  // The plugin process ends right after Stop, without destroying the server.
  ASSERT_TRUE(Start("").ok());
  const std::string sock = server_->socket_path();
  const std::string dir = sock.substr(0, sock.rfind('/'));
  server_->Stop(std::chrono::milliseconds(0));
  struct stat st {};
  EXPECT_NE(::stat(sock.c_str(), &st), 0);
  EXPECT_NE(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(server_->socket_path(), sock);
}

// A stand-in for a stream gRPC holds: counts its ends, and its going.
class CountedStream final : public HeldStreams::Stream {
 public:
  explicit CountedStream(std::atomic<int>* gone) : gone_(gone) {}
  ~CountedStream() override { ++*gone_; }
  void End() override { ++ends; }
  std::atomic<int> ends{0};

 private:
  std::atomic<int>* gone_;
};

// Streams opened and hung up from many threads while serving ends: each
// stream still open then, or opened after, is ended exactly once; one hung
// up before is not; every stream goes once gRPC releases it.
TEST(HeldStreamsTest, ServingsEndReachesEveryOpenStreamOnce) {
  constexpr int kThreads = 6;
  constexpr int kEach = 200;
  std::atomic<int> gone{0};
  auto held = std::make_shared<HeldStreams>();
  std::vector<std::shared_ptr<CountedStream>> kept(kThreads * kEach);
  std::atomic<int> started{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      ++started;
      for (int i = 0; i < kEach; ++i) {
        auto s = std::make_shared<CountedStream>(&gone);
        kept[t * kEach + i] = s;
        held->Hold(s);
        // Every other client hangs up at once.
        if (i % 2 == 0) held->Release(s.get());
      }
    });
  }
  while (started < kThreads) std::this_thread::yield();
  held->EndAll();
  for (auto& c : clients) c.join();
  for (size_t n = 0; n < kept.size(); ++n) {
    const int ends = kept[n]->ends;
    EXPECT_LE(ends, 1) << n;
    // Held to the end: ended by EndAll, or at once when opened after it.
    if ((n % kEach) % 2 == 1) {
      EXPECT_EQ(ends, 1) << n;
    }
  }
  for (size_t n = 0; n < kept.size(); ++n) {
    if ((n % kEach) % 2 == 1) held->Release(kept[n].get());
  }
  kept.clear();
  EXPECT_EQ(gone.load(), kThreads * kEach);
}

TEST(SocketDirTest, SharesWithAGroupByNumberOrName) {
  std::unique_ptr<SocketDir> dir;
  ASSERT_TRUE(SocketDir::Create("/tmp", &dir).ok());
  // A stand-in for the socket: ShareWithGroup only changes owner and mode.
  FILE* f = std::fopen(dir->socket_path().c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_TRUE(dir->ShareWithGroup(std::to_string(::getgid())).ok());
  struct stat st {};
  ASSERT_EQ(::stat(dir->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, ::getgid());
  ASSERT_EQ(::stat(dir->dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0710u);

  EXPECT_FALSE(dir->ShareWithGroup("no-such-group-kalvora").ok());
}

TEST(SocketDirTest, DefaultParentOrder) {
  EXPECT_EQ(SocketDir::DefaultParent("/run/plugins", "/var/tmp"), "/run/plugins");
  EXPECT_EQ(SocketDir::DefaultParent("", "/var/tmp"), "/var/tmp");
  EXPECT_EQ(SocketDir::DefaultParent(nullptr, nullptr), "/tmp");
}

TEST(SocketDirTest, RefusesAPathTooLongForASocket) {
  std::string parent = "/tmp/" + std::string(110, 'p');
  ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
  std::unique_ptr<SocketDir> dir;
  EXPECT_FALSE(SocketDir::Create(parent, &dir).ok());
  EXPECT_EQ(::rmdir(parent.c_str()), 0);  // and left nothing inside
}

}  // namespace
}  // namespace tfplugin::server
