#include "tfplugin/server/call_log.h"

#include <memory>
#include <string>

#include "base/log.h"

namespace tfplugin::server {

namespace {

using grpc::experimental::InterceptionHookPoints;

class CallLogInterceptor final : public grpc::experimental::Interceptor {
 public:
  explicit CallLogInterceptor(const char* method) {
    std::string_view m = method != nullptr ? method : "";
    size_t slash = m.rfind('/');
    rpc_ = std::string(slash == std::string_view::npos ? m : m.substr(slash + 1));
  }

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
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
    methods->Proceed();
  }

 private:
  std::string rpc_;
  bool received_ = false;
};

}  // namespace

grpc::experimental::Interceptor* CallLogInterceptorFactory::CreateServerInterceptor(
    grpc::experimental::ServerRpcInfo* info) {
  // gRPC takes ownership of the interceptor and deletes it after the call.
  return std::make_unique<CallLogInterceptor>(info->method()).release();
}

}  // namespace tfplugin::server
