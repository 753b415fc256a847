/*
 * A gRPC server interceptor, made once per call, logs at trace level the first received request
 * message and the status about to be sent, with the method's last path segment as tf_rpc. Each
 * CallWatch raises a shared InFlightCalls count when built and lowers it when gRPC deletes it.
 * WaitIdle lets shutdown block until that count reaches zero or a deadline passes.
 */
#include "tfplugin/server/call_log.h"

#include <string>

#include "base/log.h"

namespace tfplugin::server {

namespace {

using grpc::experimental::InterceptionHookPoints;

// Lives exactly as long as its call: gRPC makes it when the call starts and
// deletes it once the call is over.
class CallWatch final : public grpc::experimental::Interceptor {
 public:
  // Keeps the text after the last slash, so "/pkg.Svc/Apply" becomes "Apply"; a null method gives
  // an empty name.
  CallWatch(const char* method, std::shared_ptr<InFlightCalls> in_flight) : in_flight_(std::move(in_flight)) {
    std::string_view m = method != nullptr ? method : "";
    size_t slash = m.rfind('/');
    rpc_ = std::string(slash == std::string_view::npos ? m : m.substr(slash + 1));
    in_flight_->Enter();
  }
  ~CallWatch() override { in_flight_->Leave(); }

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    // received_ limits the log to the first message of a streaming call.
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_MESSAGE) && !received_) {
      received_ = true;
      base::LogTrace("Received request", {{"tf_rpc", rpc_}});
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS)) {
      grpc::Status status = methods->GetSendStatus();
      if (status.ok()) {
        base::LogTrace("Served request", {{"tf_rpc", rpc_}});
      } else {
        base::LogTrace("Served request", {{"tf_rpc", rpc_},
                                          {"grpc_code", static_cast<int>(status.error_code())},
                                          {"grpc_message", status.error_message()}});
      }
    }
    // Every hook must be allowed to proceed, or the call stalls.
    methods->Proceed();
  }

 private:
  std::string rpc_;
  std::shared_ptr<InFlightCalls> in_flight_;
  bool received_ = false;
};

}  // namespace

void InFlightCalls::Enter() {
  std::lock_guard<std::mutex> l(mu_);
  count_++;
}

void InFlightCalls::Leave() {
  bool idle;
  {
    std::lock_guard<std::mutex> l(mu_);
    idle = --count_ == 0;
  }
  // Notifying after the lock is released lets woken waiters take it at once.
  if (idle) cv_.notify_all();
}

bool InFlightCalls::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> l(mu_);
  // The predicate is rechecked after each wakeup, and its value at the deadline is what gets
  // returned.
  return cv_.wait_until(l, deadline, [&] { return count_ == 0; });
}

grpc::experimental::Interceptor* CallWatchFactory::CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) {
  // gRPC takes ownership of the interceptor and deletes it after the call.
  return std::make_unique<CallWatch>(info->method(), in_flight_).release();
}

}  // namespace tfplugin::server
