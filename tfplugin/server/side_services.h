// The services a plugin host expects beside the provider: health ("plugin"
// is serving), the controller (Shutdown ends the process) and stdio (a stream
// that stays empty, since our log goes straight to stderr). They are callback
// services, like the provider's: gRPC tells a stream held open that its client
// hung up, so no stream holds a thread or asks on a timer. (gRPC's built-in
// health service would bring threads of its own.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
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

// The streams held open for their clients (health watches, stdio): each
// ends when its client hangs up, and all end when serving does.
class HeldStreams {
 public:
  class Stream {
   public:
    virtual ~Stream() = default;
    // Finishes the stream (status OK); only the first call counts.
    virtual void End() = 0;
  };

  // Keeps `s` until Release; ends it at once when serving has ended.
  void Hold(std::shared_ptr<Stream> s);
  // gRPC is done with `s`: it goes.
  void Release(const Stream* s);
  // Ends every stream held, and from now on every new one at once.
  void EndAll();

 private:
  std::mutex mu_;
  bool ended_ = false;
  std::map<const Stream*, std::shared_ptr<Stream>> open_;
};

class ControllerService final : public plugin::GRPCController::CallbackService {
 public:
  explicit ControllerService(std::shared_ptr<ShutdownSignal> signal) : signal_(std::move(signal)) {}
  // Answers and signals the serving thread, which waits for this call to be
  // wholly done (answer sent) before it stops the server.
  grpc::ServerUnaryReactor* Shutdown(grpc::CallbackServerContext* ctx, const plugin::Empty* req,
                                     plugin::Empty* resp) override;

 private:
  std::shared_ptr<ShutdownSignal> signal_;
};

// The service named "plugin", and the server as a whole (""), are serving for
// as long as the process serves; any other name is unknown.
class HealthService final : public grpc::health::v1::Health::CallbackService {
 public:
  explicit HealthService(std::shared_ptr<HeldStreams> streams) : streams_(std::move(streams)) {}
  grpc::ServerUnaryReactor* Check(grpc::CallbackServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req,
                                  grpc::health::v1::HealthCheckResponse* resp) override;
  // Sends the status once (it never changes while serving) and holds the
  // stream open until the client or serving ends it.
  grpc::ServerWriteReactor<grpc::health::v1::HealthCheckResponse>* Watch(
      grpc::CallbackServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req) override;

 private:
  std::shared_ptr<HeldStreams> streams_;
};

class StdioService final : public plugin::GRPCStdio::CallbackService {
 public:
  explicit StdioService(std::shared_ptr<HeldStreams> streams) : streams_(std::move(streams)) {}
  // Holds the stream open, sending nothing, until the host hangs up or
  // serving ends (the server's stop waits for every open stream).
  grpc::ServerWriteReactor<plugin::StdioData>* StreamStdio(grpc::CallbackServerContext* ctx,
                                                           const google::protobuf::Empty* req) override;

 private:
  std::shared_ptr<HeldStreams> streams_;
};

}  // namespace tfplugin::server
