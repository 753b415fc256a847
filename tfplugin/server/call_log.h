// Watches every remote call: logs it at trace level as it arrives and as it is
// answered (with the RPC's name in tf_rpc), and counts the calls in flight so
// that shutdown waits for exactly those and no longer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <grpcpp/support/server_interceptor.h>

namespace tfplugin::server {

class InFlightCalls {
 public:
  void Enter();
  void Leave();
  // True when no call is in flight by `deadline`.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

class CallWatchFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit CallWatchFactory(std::shared_ptr<InFlightCalls> in_flight) : in_flight_(std::move(in_flight)) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override;

 private:
  std::shared_ptr<InFlightCalls> in_flight_;
};

}  // namespace tfplugin::server
