// The services a plugin host expects beside the provider: the controller
// (Shutdown ends the process) and stdio (a stream that stays empty, since our
// log goes straight to stderr). Health comes from gRPC's built-in service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "tfplugin/proto/grpc_controller.grpc.pb.h"
#include "tfplugin/proto/grpc_stdio.grpc.pb.h"

namespace tfplugin::server {

// Set once when serving should end (controller Shutdown, a signal, the owner).
class ShutdownSignal {
 public:
  void Trigger();
  bool Triggered() const;
  void Wait() const;
  // True when triggered within `d`.
  bool WaitFor(std::chrono::milliseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool triggered_ = false;
};

class ControllerService final : public plugin::GRPCController::CallbackService {
 public:
  explicit ControllerService(std::shared_ptr<ShutdownSignal> signal) : signal_(std::move(signal)) {}
  // Answers at once and signals the serving thread only when the call is
  // wholly done (answer sent): a server asked to stop while one of its calls
  // is still finishing may wait out its whole grace period for it, and the
  // host kills a plugin that has not exited 2 s after Shutdown.
  grpc::ServerUnaryReactor* Shutdown(grpc::CallbackServerContext* ctx, const plugin::Empty* req,
                                     plugin::Empty* resp) override;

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
