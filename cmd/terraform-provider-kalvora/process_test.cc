// The plugin binary as a host runs it, against the fake platform: a call the
// host cancels ends at once and sends nothing more, and the controller's
// Shutdown ends the process within a second while the platform holds calls.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tfplugin/proto/grpc_controller.grpc.pb.h"
#include "tfplugin/proto/tfplugin6.grpc.pb.h"
#include "tfplugin/server/handshake.h"

// The test's environment, passed on to both children after filtering.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A child process with its stdout (first line read) and stderr (lines kept
// with their arrival time) on pipes. Killed and reaped when it goes.
class Child {
 public:
  // Spawns argv with the filtered environment plus env, reads stdout up to the first newline, and
  // starts a thread collecting stderr lines; a failed spawn leaves pid_ at -1 and first_line_
  // empty.
  Child(std::vector<std::string> argv, const std::map<std::string, std::string>& env) {
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      // TF_, PLUGIN_ and KALVORA_ variables from the test's own environment are dropped, so only
      // the settings in env reach the child.
      if (kv.rfind("TF_", 0) == 0 || kv.rfind("PLUGIN_", 0) == 0 || kv.rfind("KALVORA_", 0) == 0) continue;
      env_store.push_back(kv);
    }
    for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    int out[2], err[2];
    // If either pipe cannot be made, no process starts and no reader thread runs; the destructor
    // then skips both.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    // posix_spawnp looks argv[0] up on PATH, so "python3" resolves as a shell would.
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    // The write ends were closed above, so reads on these ends see EOF once the child and its
    // descendants have exited.
    out_ = out[0];
    err_ = err[0];
    char c;
    while (pid_ > 0 && ::read(out_, &c, 1) == 1 && c != '\n') first_line_ += c;
    // stderr is drained on its own thread from the start, so a chatty child never blocks on a full
    // pipe.
    errors_ = std::thread([this] { ReadErrors(); });
  }
  // A child still running is killed and reaped first, which lets the reader thread reach EOF and
  // be joined.
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (errors_.joinable()) errors_.join();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& first_line() const { return first_line_; }

  // Waits for the process to end; its exit status.
  int Wait() {
    // Blocks until exit and marks the child reaped, so the destructor sends no signal to that pid.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  // True when the process has ended within `d` (and reaps it).
  bool EndsWithin(milliseconds d) {
    // Polls every 2 ms without blocking; WNOHANG returns the pid only once the child has exited.
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return true;
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
  }

  // Arrival time of the first stderr line after `since` holding every one
  // of `parts`, waiting up to `d` for it.
  std::optional<Clock::time_point> LineAfter(Clock::time_point since, const std::vector<std::string>& parts,
                                             milliseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<Clock::time_point> found;
    // The predicate runs on the lines already kept, then again after each notification, until a
    // match or d runs out; lines are kept in arrival order, so the match is the earliest after
    // since.
    cv_.wait_for(lock, d, [&] {
      for (const auto& [at, line] : lines_) {
        // Lines that arrived before since belong to earlier calls and are skipped.
        if (at < since) continue;
        bool all = true;
        // Every part must appear in the same line, in any order.
        for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) {
          found = at;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  // Each chunk read gets one arrival time, so lines completed in that chunk share it; a partial
  // line waits for its newline in a later chunk.
  void ReadErrors() {
    std::string line;
    char buf[4096];
    ssize_t n;
    // Ends at EOF or a read error; a last line with no newline is never kept.
    while ((n = ::read(err_, buf, sizeof buf)) > 0) {
      const auto now = Clock::now();
      std::lock_guard<std::mutex> lock(mu_);
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
          line += buf[i];
          continue;
        }
        lines_.emplace_back(now, std::move(line));
        line.clear();
      }
      // Wakes any LineAfter waiting so it rescans with the new lines.
      cv_.notify_all();
    }
  }

  pid_t pid_ = -1;
  // Set by Wait and EndsWithin so the destructor does not signal a process already reaped.
  bool reaped_ = false;
  int out_ = -1;
  int err_ = -1;
  std::string first_line_;
  std::thread errors_;
  // mu_ guards lines_, shared between the reader thread and LineAfter.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

// One HTTP/1.1 exchange with the fake's control API; the answer's body.
std::string Http(int port, const std::string& method, const std::string& path, const std::string& body = "") {
  // A failed connect still reaches close and returns an empty body.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  std::string answer;
  // Connection: close lets the loop below read until the server closes, so the whole answer
  // arrives without parsing Content-Length.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
    // A short write skips the read and returns an empty body.
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // The body is everything after the first blank line; with no separator, as after a failed
  // connection, the result is an empty string.
  const size_t head = answer.find("\r\n\r\n");
  return head == std::string::npos ? "" : answer.substr(head + 4);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Each search restarts one character past the last match, so overlapping matches count: "aaa"
  // holds "aa" twice.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// msgpack of an object of `block`'s type: the given strings, unknown for the
// other computed attributes when `unknown_computed`, null or empty for the
// rest.
void Str(std::string& out, const std::string& s) {
  // msgpack's fixstr header holds lengths up to 31 in its low five bits: a 5-byte name is the byte
  // 0xa5, then the text.
  if (s.size() < 32) {
    out += static_cast<char>(0xa0 | s.size());
  } else {
    // Longer strings take the str8 header followed by a one-byte length.
    out += '\xd9';
    out += static_cast<char>(s.size());
  }
  out += s;
}

// Encodes a block as a msgpack map keyed by attribute and nested block names; the fixmap header's
// count is the sum of both.
std::string Object(const tfplugin6::Schema::Block& block, const std::map<std::string, std::string>& strings,
                   bool unknown_computed) {
  std::string out;
  out += static_cast<char>(0x80 | (block.attributes_size() + block.block_types_size()));
  for (const auto& a : block.attributes()) {
    Str(out, a.name());
    // A given string wins over everything else, even for a computed attribute.
    if (auto it = strings.find(a.name()); it != strings.end()) {
      Str(out, it->second);
    } else if (unknown_computed && a.computed()) {
      // Three bytes: the fixext1 marker, extension type 0 and one data byte, the form used here
      // for an unknown value.
      out += std::string("\xd4\x00\x00", 3);
    } else {
      // msgpack nil: the attribute is null.
      out += '\xc0';
    }
  }
  for (const auto& b : block.block_types()) {
    Str(out, b.type_name());
    const auto n = b.nesting();
    // List and set blocks become an empty array, map blocks an empty map, and any other nesting
    // nil.
    out += n == tfplugin6::Schema::NestedBlock::LIST || n == tfplugin6::Schema::NestedBlock::SET ? '\x90'
           : n == tfplugin6::Schema::NestedBlock::MAP                                            ? '\x80'
                                                                                                 : '\xc0';
  }
  return out;
}

// Each test starts a fresh fake platform and plugin, fetches the schema and configures the
// provider against the fake, so no state carries from one test to the next.
class PluginProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // --port 0 lets the fake take a free port, which it prints as the URL on its first stdout
    // line.
    fake_ = std::make_unique<Child>(std::vector<std::string>{"python3", "-m", "tests.fake_platform", "--port", "0"},
                                    std::map<std::string, std::string>{{"PYTHONPATH", KV_SOURCE_DIR}});
    const std::string& url = fake_->first_line();  // http://127.0.0.1:PORT/v1
    // The port is the text after the last colon; with no colon the fake did not print its URL.
    const size_t colon = url.rfind(':');
    ASSERT_NE(colon, std::string::npos) << "the fake platform did not start: " << url;
    endpoint_ = url;
    // std::stoi stops at the first non-digit, so the "/v1" after the port is ignored.
    fake_port_ = std::stoi(url.substr(colon + 1));

    // Only protocol 6 is offered, and provider logs are at trace level so LineAfter can find the
    // Received request and Served request lines.
    plugin_ = std::make_unique<Child>(
        std::vector<std::string>{KV_PLUGIN_BINARY},
        std::map<std::string, std::string>{
            {std::string(tfplugin::server::kMagicCookieKey), std::string(tfplugin::server::kMagicCookieValue)},
            {"PLUGIN_PROTOCOL_VERSIONS", "6"},
            {"TF_LOG_PROVIDER_KALVORA", "trace"}});
    // core|protocol|network|address|grpc|cert
    const std::string& line = plugin_->first_line();
    std::vector<std::string> fields;
    // Splits the handshake line at every '|'; an empty line gives one empty field and fails the
    // check below.
    for (size_t start = 0;;) {
      const size_t bar = line.find('|', start);
      fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    ASSERT_GE(fields.size(), 5u) << "no handshake line: " << line;
    // No client certificate is passed to the plugin, so the channel is plaintext on the unix
    // socket named in field 3.
    channel_ = grpc::CreateChannel("unix:" + fields[3], grpc::InsecureChannelCredentials());
    stub_ = tfplugin6::Provider::NewStub(channel_);

    grpc::ClientContext sctx;
    // The schema comes first because every msgpack built below follows its blocks.
    ASSERT_TRUE(stub_->GetProviderSchema(&sctx, {}, &schema_).ok());
    tfplugin6::ConfigureProvider::Request creq;
    // The provider is pointed at the fake with a token; its other attributes are null.
    creq.mutable_config()->set_msgpack(
        Object(schema_.provider().block(), {{"endpoint", endpoint_}, {"token", "kvtk-fake-project-token"}}, false));
    tfplugin6::ConfigureProvider::Response cresp;
    grpc::ClientContext cctx;
    ASSERT_TRUE(stub_->ConfigureProvider(&cctx, creq, &cresp).ok());
    // Later calls need a configured provider; on failure the first diagnostic's summary is shown.
    ASSERT_EQ(cresp.diagnostics_size(), 0) << cresp.diagnostics(0).summary();
  }

  size_t Requests(const std::string& op) {
    // The fake's answer lists one object per request of op, each with a "seq" key, so counting
    // those keys counts the requests.
    return Count(Http(fake_port_, "GET", "/_fake/requests?op=" + op), "\"seq\"");
  }
  // Waits until the fake has seen `n` requests of `op`.
  bool SeenWithin(const std::string& op, size_t n, milliseconds d) {
    // Polls every 10 ms, each poll a fresh HTTP request to the fake.
    for (const auto until = Clock::now() + d; Clock::now() < until; std::this_thread::sleep_for(milliseconds(10))) {
      if (Requests(op) >= n) return true;
    }
    return false;
  }

  // A read of the server types data source with an all-null configuration.
  tfplugin6::ReadDataSource::Request ServerTypesRead() {
    tfplugin6::ReadDataSource::Request req;
    req.set_type_name("kalvora_server_types");
    req.mutable_config()->set_msgpack(
        Object(schema_.data_source_schemas().at("kalvora_server_types").block(), {}, false));
    return req;
  }

  // A create: prior state is msgpack nil (no object yet), the planned state leaves computed
  // attributes unknown, and the configuration has them null.
  tfplugin6::ApplyResourceChange::Request SshKeyCreate(const std::string& name) {
    const auto& block = schema_.resource_schemas().at("kalvora_ssh_key").block();
    const std::map<std::string, std::string> values{
        {"name", name},
        {"public_key", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKvOM2f7mqj3iQkE4bcsHVM3sGZmVx2cbgUQd0Bn5Rsj " + name}};
    tfplugin6::ApplyResourceChange::Request req;
    req.set_type_name("kalvora_ssh_key");
    req.mutable_prior_state()->set_msgpack("\xc0");
    req.mutable_planned_state()->set_msgpack(Object(block, values, true));
    req.mutable_config()->set_msgpack(Object(block, values, false));
    return req;
  }

  // fake_ is declared first so it is destroyed last, after the plugin, channel and stub that use
  // it.
  std::unique_ptr<Child> fake_;
  std::unique_ptr<Child> plugin_;
  std::string endpoint_;
  int fake_port_ = 0;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<tfplugin6::Provider::Stub> stub_;
  tfplugin6::GetProviderSchema::Response schema_;
};

TEST_F(PluginProcess, ACancelledReadEndsAtOnceAndSendsNothingMore) {
  // The fake holds each ServerTypeList answer for 2 seconds, long enough to cancel while the
  // plugin waits on it.
  Http(fake_port_, "POST", "/_fake/faults", R"({"op": "ServerTypeList", "action": "delay", "seconds": 2})");
  grpc::ClientContext ctx;
  const auto req = ServerTypesRead();
  tfplugin6::ReadDataSource::Response resp;
  // The call runs on its own thread so this one can cancel it; ctx and resp stay alive until
  // call.get() below returns.
  auto call = std::async(std::launch::async, [&] { return stub_->ReadDataSource(&ctx, req, &resp); });
  // Cancelling only after the fake has seen the request means the call is already in flight.
  ASSERT_TRUE(SeenWithin("ServerTypeList", 1, milliseconds(10000)));

  const auto cancelled = Clock::now();
  ctx.TryCancel();
  EXPECT_EQ(call.get().error_code(), grpc::StatusCode::CANCELLED);
  // The handler has returned: the call is answered on the plugin's side.
  auto served = plugin_->LineAfter(cancelled, {"Served request", "ReadDataSource"}, milliseconds(5000));
  ASSERT_TRUE(served.has_value()) << "the handler is still running";
  // Within 100 ms, so the handler did not wait out the 2-second answer.
  EXPECT_LT(*served - cancelled, milliseconds(100));

  // Once the platform would have answered, nothing more reached it.
  std::this_thread::sleep_until(cancelled + milliseconds(2500));
  // By 2.5 s after the cancel the delayed answer is due; a count still at one means the plugin
  // sent no retry.
  EXPECT_EQ(Requests("ServerTypeList"), 1u);
}

TEST_F(PluginProcess, ACreateCancelledBeforeItsRequestIsNeverSent) {
  // One write a minute: after the first create, the plugin's rate limiter
  // holds the next one until the window reopens.
  Http(fake_port_, "PUT", "/_fake/ratelimit", R"({"writes": 1, "window": 60})");
  {
    grpc::ClientContext ctx;
    tfplugin6::ApplyResourceChange::Response resp;
    // The first create takes the window's single write.
    ASSERT_TRUE(stub_->ApplyResourceChange(&ctx, SshKeyCreate("first"), &resp).ok());
    ASSERT_EQ(resp.diagnostics_size(), 0) << resp.diagnostics(0).summary() << ": " << resp.diagnostics(0).detail();
  }
  ASSERT_EQ(Requests("SshKeyAdd"), 1u);

  grpc::ClientContext ctx;
  const auto req = SshKeyCreate("second");
  tfplugin6::ApplyResourceChange::Response resp;
  const auto started = Clock::now();
  auto call = std::async(std::launch::async, [&] { return stub_->ApplyResourceChange(&ctx, req, &resp); });
  // Waiting for Received request puts the call inside the plugin, behind its limiter, before the
  // cancel.
  ASSERT_TRUE(plugin_->LineAfter(started, {"Received request", "ApplyResourceChange"}, milliseconds(5000)).has_value());
  // 300 ms more so the handler is waiting, not just received.
  std::this_thread::sleep_for(milliseconds(300));
  const auto cancelled = Clock::now();
  ctx.TryCancel();
  EXPECT_EQ(call.get().error_code(), grpc::StatusCode::CANCELLED);
  auto served = plugin_->LineAfter(cancelled, {"Served request", "ApplyResourceChange"}, milliseconds(5000));
  ASSERT_TRUE(served.has_value()) << "the handler is still running";
  EXPECT_LT(*served - cancelled, milliseconds(100));
  // Half a second after the cancel, a count still at one means the second create never reached the
  // fake.
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(Requests("SshKeyAdd"), 1u);
}

TEST_F(PluginProcess, ShutdownEndsTheProcessWithinASecondWhileReadsAreHeld) {
  constexpr size_t kHeld = 16;
  // Every ServerTypeList answer is held 12 seconds, far past the one second Shutdown is given.
  Http(fake_port_, "POST", "/_fake/faults",
       R"({"op": "ServerTypeList", "action": "delay", "seconds": 12, "times": null})");
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
  std::vector<std::future<grpc::Status>> calls;
  // Sized up front so each thread's pointer into answers stays valid while others are added.
  std::vector<tfplugin6::ReadDataSource::Response> answers(kHeld);
  const auto req = ServerTypesRead();
  for (size_t i = 0; i < kHeld; ++i) {
    contexts.push_back(std::make_unique<grpc::ClientContext>());
    // Each thread captures its index and its own context by value and the rest by reference, so
    // every future is joined with get() below before these vectors go.
    calls.push_back(std::async(std::launch::async, [&, i, ctx = contexts.back().get()] {
      return stub_->ReadDataSource(ctx, req, &answers[i]);
    }));
  }
  // All 16 reads must be in flight at the fake before Shutdown.
  ASSERT_TRUE(SeenWithin("ServerTypeList", kHeld, milliseconds(10000)));

  auto controller = plugin::GRPCController::NewStub(channel_);
  grpc::ClientContext ctx;
  plugin::Empty empty;
  ASSERT_TRUE(controller->Shutdown(&ctx, empty, &empty).ok());
  // Polled for one second; a process still running after that is killed by Child's destructor.
  ASSERT_TRUE(plugin_->EndsWithin(milliseconds(1000))) << "still running 1 s after Shutdown";
  // Every held call got its answer (an error, not the platform's list), and
  // none was sent again.
  for (size_t i = 0; i < kHeld; ++i) {
    const grpc::Status status = calls[i].get();
    // A held call counts as failed when gRPC reports an error or the first diagnostic is an error.
    const bool failed = !status.ok() || (answers[i].diagnostics_size() > 0 &&
                                         answers[i].diagnostics(0).severity() == tfplugin6::Diagnostic::ERROR);
    EXPECT_TRUE(failed) << "call " << i << " was answered by the platform";
  }
  // Exactly kHeld requests: none was sent again during shutdown.
  EXPECT_EQ(Requests("ServerTypeList"), kHeld);
}

}  // namespace
