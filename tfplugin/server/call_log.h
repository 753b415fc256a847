// Logs every remote call at trace level as it arrives and as it is answered,
// with the RPC's name in tf_rpc: the host's trace log then shows what the
// plugin served, whatever service answered.
#pragma once

#include <grpcpp/support/server_interceptor.h>

namespace tfplugin::server {

class CallLogInterceptorFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override;
};

}  // namespace tfplugin::server
