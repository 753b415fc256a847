// The services a plugin host expects beside the provider: health ("plugin"
// is serving), the controller (Shutdown ends the process) and stdio (a stream
// that stays empty, since our log goes straight to stderr). All of them are
// plain sync services: gRPC's built-in health service and the callback API
// would each bring a pool of threads of their own to an idle plugin.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "tfplugin/proto/grpc_controller.grpc.pb.h"
#include "tfplugin/proto/grpc_stdio.grpc.pb.h"
#include "tfplugin/proto/health.grpc.pb.h"

namespace tfplugin::server {

// Set once when serving should end (controller Shutdown, a signal, the owner).
class ShutdownSignal {
 public:
  void Trigger();
  bool Triggered() const;
  void Wait() const;
  // True when triggered within `d`.
  bool WaitFor(std::chrono::milliseconds d) const;
  // Also runs `wake` on the first Trigger (at once when already triggered),
  // for a waiter that sleeps on something other than this signal.
  void OnTrigger(std::function<void()> wake);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool triggered_ = false;
  std::function<void()> wake_;
};

class ControllerService final : public plugin::GRPCController::Service {
 public:
  explicit ControllerService(std::shared_ptr<ShutdownSignal> signal) : signal_(std::move(signal)) {}
  // Answers and signals the serving thread, which waits for this call to be
  // wholly done (answer sent) before it stops the server.
  grpc::Status Shutdown(grpc::ServerContext* ctx, const plugin::Empty* req, plugin::Empty* resp) override;

 private:
  std::shared_ptr<ShutdownSignal> signal_;
};

// The service named "plugin", and the server as a whole (""), are serving for
// as long as the process serves; any other name is unknown.
class HealthService final : public grpc::health::v1::Health::Service {
 public:
  explicit HealthService(std::shared_ptr<ShutdownSignal> signal) : signal_(std::move(signal)) {}
  grpc::Status Check(grpc::ServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req,
                     grpc::health::v1::HealthCheckResponse* resp) override;
  // Sends the status once (it never changes while serving) and holds the
  // stream open until the client or serving ends it.
  grpc::Status Watch(grpc::ServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req,
                     grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* writer) override;

 private:
  std::shared_ptr<ShutdownSignal> signal_;
};

class StdioService final : public plugin::GRPCStdio::Service {
 public:
  explicit StdioService(std::shared_ptr<ShutdownSignal> signal) : signal_(std::move(signal)) {}
  // Holds the stream open, sending nothing, until the host hangs up or
  // serving ends (the server's shutdown waits for every open stream).
  grpc::Status StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty* req,
                           grpc::ServerWriter<plugin::StdioData>* writer) override;

 private:
  std::shared_ptr<ShutdownSignal> signal_;
};

}  // namespace tfplugin::server
