#include "tfplugin/server/serve.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include <absl/synchronization/mutex.h>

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

// A file descriptor, closed when it goes out of scope.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

sigset_t StopSignals(bool watch_interrupt) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  if (watch_interrupt) sigaddset(&set, SIGINT);
  return set;
}

// Turns the stop signals, and a host that died without saying Shutdown, into
// a shutdown. The serving thread sleeps in poll() on all of them (and on the
// shutdown itself), so an idle plugin neither wakes up nor keeps a thread per
// source. Restores the signal mask when destroyed.
//
// The stop signals are blocked in every thread (the mask is set before any
// other thread starts, and threads inherit it) and read from a signalfd.
//
// A plugin whose host was killed or crashed would otherwise serve nobody
// forever. The host is our parent: a pidfd on it becomes readable once the
// whole host process has exited, not when merely the host's thread that
// started us ends (as a parent-death signal would). Where pidfds are not
// available, the parent is looked at twice a second instead: once we have
// been handed to another parent, the host is gone.
class StopWatcher {
 public:
  static constexpr int kParentPollMs = 500;

  StopWatcher(bool watch_interrupt, bool watch_host, ShutdownSignal* shutdown)
      : shutdown_(shutdown),
        set_(StopSignals(watch_interrupt)),
        signal_fd_(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK)),
        wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        watch_host_(watch_host),
        host_(::getppid()),
        host_fd_(watch_host ? static_cast<int>(::syscall(SYS_pidfd_open, host_, 0)) : -1) {
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    shutdown_->OnTrigger([fd = wake_fd_.get()] {
      const uint64_t one = 1;
      (void)::write(fd, &one, sizeof(one));
    });
  }
  ~StopWatcher() {
    // The wake-up above must not outlive the descriptor it writes to.
    shutdown_->Trigger();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

  // Returns once serving is to end, whoever asked for it (or when the
  // descriptors cannot be watched any more).
  void WatchUntilShutdown() {
    // The host may have died before its pidfd was opened, and its pid gone to
    // another process since: only our parent's pid tells.
    if (watch_host_ && HostGone()) return;
    pollfd fds[3] = {{wake_fd_.get(), POLLIN, 0}, {signal_fd_.get(), POLLIN, 0}, {host_fd_.get(), POLLIN, 0}};
    int timeout_ms = watch_host_ && !host_fd_.valid() ? kParentPollMs : -1;
    while (true) {
      const int n = ::poll(fds, 3, timeout_ms);
      if (n < 0 && errno != EINTR) return;
      if (n < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) ReadSignals();
      if (!watch_host_ || (fds[2].revents == 0 && n != 0)) continue;
      if (HostGone()) return;
      if (fds[2].revents != 0) {
        // Readable while our parent is still there: not a sign to trust, and
        // it would stay readable. Look at the parent from now on.
        fds[2].fd = -1;
        timeout_ms = kParentPollMs;
      }
    }
  }

 private:
  void ReadSignals() {
    signalfd_siginfo info{};
    while (::read(signal_fd_.get(), &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
      base::LogDebug("stop signal received, shutting down",
                     {{"signal", info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM"}});
      shutdown_->Trigger();
    }
  }

  bool HostGone() const {
    if (::getppid() == host_) return false;
    base::LogWarn("the plugin host went away without shutting the plugin down, stopping");
    shutdown_->Trigger();
    return true;
  }

  ShutdownSignal* const shutdown_;
  const sigset_t set_;
  sigset_t old_;
  const OwnedFd signal_fd_;
  const OwnedFd wake_fd_;
  const bool watch_host_;
  const pid_t host_;
  const OwnedFd host_fd_;  // invalid: poll the parent instead
};

}  // namespace

int Serve(const ServeOptions& options) {
  // The system's abseil is built with its debug checks, so every lock of an
  // abseil mutex (gRPC's locks are) records lock order in a graph to report
  // deadlock cycles: time on every lock, memory for the graph, and an abort
  // on a suspected cycle. The plugin has no use for it.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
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
  config.stop_provider = options.stop_provider;
  config.socket_parent = server::SocketDir::DefaultParent(std::getenv("PLUGIN_UNIX_SOCKET_DIR"), std::getenv("TMPDIR"));
  config.socket_group = Env("PLUGIN_UNIX_SOCKET_GROUP");
  config.client_cert_pem = client_cert;

  // Outlives the watcher below, whatever happens to the server.
  auto shutdown = std::make_shared<ShutdownSignal>();
  config.shutdown = shutdown;

  // Before gRPC starts any thread: they all inherit the blocked signals.
  StopWatcher stop_watch(/*watch_interrupt=*/options.debug, /*watch_host=*/!options.debug, shutdown.get());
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

  // The host's Shutdown, a stop signal or the host's death ends serving.
  stop_watch.WatchUntilShutdown();
  plugin->shutdown_signal().Wait();
  plugin->Stop(kShutdownGrace);
  base::LogDebug("plugin server stopped");
  // Every call has returned and the socket is gone; what is left is tearing
  // down gRPC's thread pools, which joins their threads one by one while the
  // host waits for us to exit. The process ends here, so skip it.
  std::_Exit(0);
}

}  // namespace tfplugin
