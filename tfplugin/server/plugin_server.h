// One gRPC server on a private Unix socket carrying the provider service and
// the host's side services (health, controller, stdio), in plaintext or with
// mutual TLS against the host's client certificate.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <grpcpp/impl/service_type.h>
#include <grpcpp/server.h>

#include "base/error.h"
#include "tfplugin/server/call_log.h"
#include "tfplugin/server/side_services.h"
#include "tfplugin/server/socket_dir.h"

namespace tfplugin::server {

// Both directions: the host's own limit for everything but the schema.
inline constexpr int kMaxMessageBytes = 256 * 1024 * 1024;

struct PluginServerConfig {
  // The provider's tfplugin6.Provider service.
  std::shared_ptr<grpc::Service> provider;
  // Cancels the provider's calls in flight, as its StopProvider does; Stop
  // runs it first. Empty: nothing to cancel.
  std::function<void()> stop_provider;
  // Where the private socket directory is made.
  std::string socket_parent = "/tmp";
  // PLUGIN_UNIX_SOCKET_GROUP; empty leaves the socket to our user alone.
  std::string socket_group;
  // PEM of the host's client certificate (PLUGIN_CLIENT_CERT). Non-empty turns
  // on mutual TLS: only a client presenting this certificate is accepted.
  std::string client_cert_pem;
  // Shared with whoever else may end serving (signals); made when null.
  std::shared_ptr<ShutdownSignal> shutdown;
};

class PluginServer {
 public:
  static base::Error Start(PluginServerConfig config, std::unique_ptr<PluginServer>* out);

  PluginServer(const PluginServer&) = delete;
  PluginServer& operator=(const PluginServer&) = delete;
  ~PluginServer();  // Stop() with no grace

  // Stays readable after Stop, when the socket itself is gone.
  const std::string& socket_path() const { return socket_path_; }
  // Standard base64 without padding of the server certificate's DER; empty
  // without TLS.
  const std::string& cert_base64() const { return cert_base64_; }
  // Triggered by the controller's Shutdown (and by Stop).
  ShutdownSignal& shutdown_signal() const { return *signal_; }

  // Cancels the provider's calls in flight (through stop_provider), lets
  // them run for at most `grace` to return, then stops taking calls, cancels
  // those left, waits for every handler to return and removes the socket's
  // directory. Idempotent.
  void Stop(std::chrono::milliseconds grace);

 private:
  struct Key {};

 public:
  explicit PluginServer(Key) {}

 private:
  PluginServerConfig config_;
  std::unique_ptr<SocketDir> socket_dir_;
  std::string socket_path_;
  std::shared_ptr<ShutdownSignal> signal_;
  std::shared_ptr<InFlightCalls> in_flight_ = std::make_shared<InFlightCalls>();
  std::shared_ptr<HeldStreams> streams_ = std::make_shared<HeldStreams>();
  std::unique_ptr<ControllerService> controller_;
  std::unique_ptr<HealthService> health_;
  std::unique_ptr<StdioService> stdio_;
  std::unique_ptr<grpc::Server> server_;
  std::string cert_base64_;
  bool stopped_ = false;
};

}  // namespace tfplugin::server
