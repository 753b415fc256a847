#include "tfplugin/server/serve.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "base/log.h"
#include "tfplugin/server/debug_mode.h"
#include "tfplugin/server/handshake.h"
#include "tfplugin/server/hclog_sink.h"
#include "tfplugin/server/plugin_server.h"

namespace tfplugin {

namespace {

using server::PluginServer;
using server::ShutdownSignal;

// How long calls still running at shutdown may go on; the host kills the
// process 2 s after its Shutdown call.
constexpr std::chrono::milliseconds kShutdownGrace(1000);

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

void WriteStdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Waits for the stop signals on a thread of its own (they are blocked in
// every other thread) and turns them into a shutdown. Restores the signal
// mask when destroyed.
class SignalWatcher {
 public:
  SignalWatcher(bool watch_interrupt, ShutdownSignal* shutdown) : shutdown_(shutdown) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    if (watch_interrupt) sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    thread_ = std::thread([this] { Run(); });
  }
  ~SignalWatcher() {
    done_.store(true);
    pthread_kill(thread_.native_handle(), SIGTERM);  // wakes sigwait
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void Run() {
    while (true) {
      int sig = 0;
      if (sigwait(&set_, &sig) != 0) continue;
      if (done_.load()) return;
      base::LogDebug("stop signal received, shutting down", {{"signal", sig == SIGINT ? "SIGINT" : "SIGTERM"}});
      shutdown_->Trigger();
    }
  }

  ShutdownSignal* shutdown_;
  sigset_t set_;
  sigset_t old_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A plugin whose host died without saying Shutdown (killed, crashed) would
// otherwise serve nobody forever. The host is our parent: once we have been
// handed to another parent, it is gone. Polling is the portable way to see
// that for the whole host process (a parent-death signal would fire when
// merely the host's thread that started us ends).
class HostWatcher {
 public:
  explicit HostWatcher(ShutdownSignal* shutdown) : shutdown_(shutdown), host_(::getppid()) {
    thread_ = std::thread([this] { Run(); });
  }
  ~HostWatcher() {
    done_.Trigger();
    thread_.join();
  }
  HostWatcher(const HostWatcher&) = delete;
  HostWatcher& operator=(const HostWatcher&) = delete;

 private:
  void Run() {
    while (!done_.WaitFor(std::chrono::milliseconds(500))) {
      if (::getppid() != host_) {
        base::LogWarn("the plugin host went away without shutting the plugin down, stopping");
        shutdown_->Trigger();
        return;
      }
    }
  }

  ShutdownSignal* shutdown_;
  const pid_t host_;
  ShutdownSignal done_;
  std::thread thread_;
};

}  // namespace

int Serve(const ServeOptions& options) {
  base::SetLogger(server::NewProviderLogSink(options.provider_address));
  // stderr and stdout are pipes to the host; a host that went away must not
  // kill us mid-write.
  signal(SIGPIPE, SIG_IGN);

  int version = server::kProtocolVersion;
  std::string client_cert;
  if (!options.debug) {
    if (Env(std::string(server::kMagicCookieKey).c_str()) != server::kMagicCookieValue) {
      (void)::write(STDERR_FILENO, server::kNotAPluginMessage.data(), server::kNotAPluginMessage.size());
      return 1;
    }
    // Ctrl-C reaches the whole process group; the host answers it with
    // StopProvider and later Shutdown, so the signal itself is not for us.
    signal(SIGINT, SIG_IGN);
    auto parsed = server::ParseProtocolVersions(Env("PLUGIN_PROTOCOL_VERSIONS"));
    for (const auto& bad : parsed.invalid) {
      base::LogWarn("the plugin host sent an invalid plugin version", {{"version", bad}});
    }
    version = server::NegotiateProtocolVersion(parsed.versions);
    client_cert = Env("PLUGIN_CLIENT_CERT");
  }
  // The reattaching host has no TLS settings: debug mode is always plaintext.

  server::PluginServerConfig config;
  config.provider = options.provider;
  config.socket_parent = server::SocketDir::DefaultParent(std::getenv("PLUGIN_UNIX_SOCKET_DIR"), std::getenv("TMPDIR"));
  config.socket_group = Env("PLUGIN_UNIX_SOCKET_GROUP");
  config.client_cert_pem = client_cert;

  // Outlives the watchers below, whatever happens to the server.
  auto shutdown = std::make_shared<ShutdownSignal>();
  config.shutdown = shutdown;

  // Before gRPC starts any thread: they all inherit the blocked signals.
  SignalWatcher signals(options.debug, shutdown.get());
  std::optional<HostWatcher> host_watch;
  if (!options.debug) host_watch.emplace(shutdown.get());
  // After the signal mask, like every other thread; joined when it goes out
  // of scope, on every return below.
  std::future<void> warmed;
  if (options.warm_up) warmed = std::async(std::launch::async, options.warm_up);
  std::unique_ptr<PluginServer> plugin;
  if (auto err = PluginServer::Start(std::move(config), &plugin); !err.ok()) {
    base::LogError("the plugin server could not start", {{"error", err.Message()}});
    return 1;
  }
  base::LogDebug("plugin server listening", {{"network", "unix"},
                                             {"address", plugin->socket_path()},
                                             {"tls", !plugin->cert_base64().empty()},
                                             {"debug", options.debug}});
  if (options.debug) {
    server::ReattachTarget target;
    target.addresses.push_back(options.provider_address);
    for (const auto& a : options.reattach_aliases) target.addresses.push_back(a);
    target.protocol_version = server::kProtocolVersion;
    target.pid = static_cast<long>(::getpid());
    target.address = plugin->socket_path();
    WriteStdout(server::DebugBanner(server::ReattachJson(target)));
  } else {
    WriteStdout(server::HandshakeLine(version, "unix", plugin->socket_path(), plugin->cert_base64()) + "\n");
  }

  // The host's Shutdown, or a stop signal, ends serving.
  plugin->shutdown_signal().Wait();
  plugin->Stop(kShutdownGrace);
  base::LogDebug("plugin server stopped");
  return 0;
}

}  // namespace tfplugin
