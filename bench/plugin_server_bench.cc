// Speed and memory of the plugin process, as a host experiences it:
//   - time from exec to the handshake line (median of 20), plaintext and
//     with the host's mutual TLS;
//   - resident memory after GetProviderSchema;
//   - GetProviderSchema: time inside the service (server side) and the round
//     trip over the socket;
//   - time from the controller's Shutdown to the process's exit;
//   - the cost of the per-process TLS key and certificate;
//   - the msgpack round trip of a 200-attribute object (with the framework).
// Targets on the reference machine: handshake <= 10 ms, RSS <= 20 MB,
// GetProviderSchema <= 1 ms. Figures are printed, never enforced.
//
// Usage: plugin_server_bench [plugin binary]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "cmd/terraform-provider-kalvora/provider_service.h"
#include "tfplugin/proto/grpc_controller.grpc.pb.h"
#include "tfplugin/server/certificate.h"
#include "tfplugin/server/handshake.h"
#include "tfplugin/server/plugin_server.h"

// This process's environment, copied into each plugin's after filtering.
extern char** environ;

#ifdef KV_BENCH_MSGPACK
// Declared only when the benchmark is built with the msgpack file and the framework.
void MsgpackRoundTrip();  // msgpack_roundtrip.cc
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes v by value so sorting leaves the caller's samples alone; p runs from 0 to 1 and rounds to
// the nearest index, e.g. p = 0.99 over 200 samples gives 0.99 * 199 + 0.5 = 197.51, index 197.
double Percentile(std::vector<double> v, double p) {
  // No samples, as after a failed first call, prints 0 rather than reading an empty vector.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// A spawned plugin: its pid, the read end of its stdout pipe, the handshake line, and how long
// that line took to arrive after the spawn; -1 marks a process or pipe not yet there.
struct Plugin {
  pid_t pid = -1;
  int out = -1;
  std::string line;
  double handshake_ms = 0;
};

// Starts the plugin as a host does and reads its handshake line.
bool Spawn(const std::string& binary, const std::string& client_cert, Plugin* p) {
  // Copies this process's environment but drops every TF_ and PLUGIN_ variable so inherited
  // settings cannot change the handshake, then adds the ones a host sets.
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    if (kv.rfind("TF_", 0) == 0 || kv.rfind("PLUGIN_", 0) == 0) continue;
    env_store.push_back(kv);
  }
  env_store.push_back(std::string(tfplugin::server::kMagicCookieKey) + "=" +
                      std::string(tfplugin::server::kMagicCookieValue));
  env_store.push_back("PLUGIN_PROTOCOL_VERSIONS=5,6");
  env_store.push_back("TF_LOG_PROVIDER_KALVORA=off");  // measure the server, not the log
  // An empty certificate means the plaintext runs; with one, the plugin gets the host's
  // certificate for mutual TLS.
  if (!client_cert.empty()) env_store.push_back("PLUGIN_CLIENT_CERT=" + client_cert);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child except the write end duplicated onto its
  // stdout, since dup2 clears the flag on the new descriptor.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  std::string bin = binary;
  char* argv[] = {bin.data(), nullptr};
  // Timing starts before the spawn, so handshake_ms covers exec, the plugin's start-up and its
  // first line.
  auto t0 = Clock::now();
  int rc = posix_spawn(&p->pid, bin.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  // On failure the read end is closed here; on success it is kept for Reap to close.
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  p->out = fds[0];
  // One byte at a time up to the newline, so nothing after the handshake line is consumed; EOF
  // also ends the loop.
  char c;
  while (::read(p->out, &c, 1) == 1 && c != '\n') p->line += c;
  p->handshake_ms = Ms(Clock::now() - t0);
  // A plugin that exits without printing leaves the line empty, which counts as a failed start.
  return !p->line.empty();
}

// Blocks until the plugin exits, closes its stdout, and returns the raw wait status for WIFEXITED
// and WEXITSTATUS.
int Reap(Plugin* p) {
  int status = 0;
  ::waitpid(p->pid, &status, 0);
  if (p->out >= 0) ::close(p->out);
  return status;
}

// Returns the n-th '|'-separated field, counting from 0; for "1|6|unix|/tmp/s|grpc|CERT", n = 3
// gives "/tmp/s".
std::string Field(const std::string& line, int n) {
  size_t start = 0;
  for (int i = 0; i < n; i++) start = line.find('|', start) + 1;
  size_t end = line.find('|', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Reads the VmRSS value, in KiB, from /proc/<pid>/status; -1 when the file or the key is not
// there.
long RssKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (f >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      f >> kib;
      return kib;
    }
    // Skips the rest of a line whose first word is not the key.
    f.ignore(1 << 16, '\n');
  }
  return -1;
}

// Builds a mutual-TLS channel: the certificate in the handshake's field 5 becomes the trusted
// root, and the client's own key and certificate identify this side.
std::shared_ptr<grpc::Channel> Dial(const std::string& line, const tfplugin::server::ServerCertificate& client) {
  std::string cert = Field(line, 5);
  while (cert.size() % 4 != 0) cert += '=';
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  // PEM wraps base64 at 64 characters per line.
  for (size_t i = 0; i < cert.size(); i += 64) pem += cert.substr(i, 64) + "\n";
  pem += "-----END CERTIFICATE-----\n";
  grpc::SslCredentialsOptions opts;
  opts.pem_root_certs = pem;
  opts.pem_private_key = client.key_pem;
  opts.pem_cert_chain = client.cert_pem;
  grpc::ChannelArguments args;
  // The name checked against the plugin's certificate is localhost, since a unix socket address
  // carries no host name.
  args.SetSslTargetNameOverride("localhost");
  // Raises the receive limit to the server's own, so a large schema answer is not refused.
  args.SetMaxReceiveMessageSize(tfplugin::server::kMaxMessageBytes);
  return grpc::CreateCustomChannel("unix:" + Field(line, 3), grpc::SslCredentials(opts), args);
}

// Spawns and kills the plugin 20 times and prints the median, fastest and slowest time to the
// handshake line; one failed start ends the measure without figures.
void HandshakeTimes(const std::string& binary, const std::string& client_cert, const char* label) {
  std::vector<double> times;
  for (int i = 0; i < 20; i++) {
    Plugin p;
    if (!Spawn(binary, client_cert, &p)) {
      std::printf("handshake %s: the plugin did not start\n", label);
      return;
    }
    times.push_back(p.handshake_ms);
    ::kill(p.pid, SIGTERM);
    // Reap waits for the process SIGTERM ended and closes its pipe before the next run starts.
    Reap(&p);
  }
  std::printf("exec to handshake line, %-9s median %6.2f ms  (min %.2f, max %.2f; 20 runs; target <= 10 ms)\n", label,
              Percentile(times, 0.5), Percentile(times, 0), Percentile(times, 1));
}

// Runs one plugin under mutual TLS: 200 GetProviderSchema calls over the socket, with memory read
// after the first, then the time from the controller's Shutdown to the process's exit.
void LiveProcess(const std::string& binary) {
  tfplugin::server::ServerCertificate client;
  // The host's key and certificate for this run; the plugin receives the certificate in its
  // environment.
  if (!tfplugin::server::GenerateServerCertificate(base::RealClock()->Wall(), &client).ok()) return;
  Plugin p;
  if (!Spawn(binary, client.cert_pem, &p)) {
    std::printf("live process: the plugin did not start\n");
    return;
  }
  auto channel = Dial(p.line, client);
  auto stub = tfplugin6::Provider::NewStub(channel);
  std::vector<double> rtt;
  for (int i = 0; i < 200; i++) {
    grpc::ClientContext ctx;
    tfplugin6::GetProviderSchema::Response resp;
    auto t0 = Clock::now();
    grpc::Status s = stub->GetProviderSchema(&ctx, {}, &resp);
    rtt.push_back(Us(Clock::now() - t0));
    if (!s.ok()) {
      std::printf("GetProviderSchema failed: %s\n", s.error_message().c_str());
      break;
    }
    // Memory is read after the first call, once the schema has been built and answered.
    if (i == 0) {
      std::printf("resident memory after GetProviderSchema   %6.1f MB  (target <= 20 MB)\n",
                  static_cast<double>(RssKiB(p.pid)) / 1024.0);
    }
  }
  // rtt[0] is printed apart because the first call on a fresh channel also makes the connection
  // and the TLS session.
  std::printf("GetProviderSchema round trip (mTLS)      median %6.1f us, p99 %.1f us (first %.1f us)\n",
              Percentile(rtt, 0.5), Percentile(rtt, 0.99), rtt.empty() ? 0.0 : rtt[0]);

  // The same channel carries the controller service, as it does for a host.
  auto controller = plugin::GRPCController::NewStub(channel);
  grpc::ClientContext ctx;
  plugin::Empty empty;
  auto t0 = Clock::now();
  // The Shutdown status is not checked; the process's exit is what is timed.
  controller->Shutdown(&ctx, empty, &empty);
  int status = Reap(&p);
  std::printf("controller Shutdown to process exit       %6.2f ms  (exit status %d; the host kills after 2000 ms)\n",
              Ms(Clock::now() - t0), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// Calls the provider service directly, without socket or TLS, 2000 times, so the figure is the
// handler's own cost.
void ServerSideSchema() {
  auto service = kalvora_main::NewProviderService();
  std::vector<double> times;
  for (int i = 0; i < 2000; i++) {
    tfplugin6::GetProviderSchema::Request req;
    tfplugin6::GetProviderSchema::Response resp;
    auto t0 = Clock::now();
    service->Call(req, &resp);
    times.push_back(Us(Clock::now() - t0));
  }
  std::printf("GetProviderSchema in the service          median %6.1f us, p99 %.1f us  (target <= 1000 us)\n",
              Percentile(times, 0.5), Percentile(times, 0.99));
}

// Times 20 key and certificate generations; any failure ends it without printing.
void CertificateTime() {
  std::vector<double> times;
  for (int i = 0; i < 20; i++) {
    tfplugin::server::ServerCertificate c;
    auto t0 = Clock::now();
    if (!tfplugin::server::GenerateServerCertificate(base::RealClock()->Wall(), &c).ok()) return;
    times.push_back(Ms(Clock::now() - t0));
  }
  std::printf("TLS key and certificate generation        median %6.2f ms\n", Percentile(times, 0.5));
}

}  // namespace

// Runs the plaintext and mTLS handshakes, then the live process, then the in-process measures.
int main(int argc, char** argv) {
  // Ignoring SIGPIPE keeps a write to a plugin that has already exited from ending the benchmark.
  signal(SIGPIPE, SIG_IGN);
  // KV_PLUGIN_BINARY is the compile-time default, used when no argument is given.
  std::string binary = argc > 1 ? argv[1] : KV_PLUGIN_BINARY;
  std::printf("plugin: %s\n", binary.c_str());
  tfplugin::server::ServerCertificate client;
  // Failing to make the client certificate ends the run with status 1 before any plugin starts.
  if (!tfplugin::server::GenerateServerCertificate(base::RealClock()->Wall(), &client).ok()) return 1;
  HandshakeTimes(binary, "", "plaintext");
  HandshakeTimes(binary, client.cert_pem, "mTLS");
  LiveProcess(binary);
  ServerSideSchema();
  CertificateTime();
#ifdef KV_BENCH_MSGPACK
  MsgpackRoundTrip();
#endif
  return 0;
}
