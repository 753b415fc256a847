#include "tfplugin/server/side_services.h"

#include "base/log.h"

namespace tfplugin::server {

void ShutdownSignal::Trigger() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!triggered_) wake = std::move(wake_);
    triggered_ = true;
  }
  cv_.notify_all();
  if (wake) wake();
}

void ShutdownSignal::OnTrigger(std::function<void()> wake) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!triggered_) {
      wake_ = std::move(wake);
      return;
    }
  }
  wake();
}

bool ShutdownSignal::Triggered() const {
  std::lock_guard<std::mutex> l(mu_);
  return triggered_;
}

void ShutdownSignal::Wait() const {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return triggered_; });
}

bool ShutdownSignal::WaitFor(std::chrono::milliseconds d) const {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, d, [&] { return triggered_; });
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext*, const plugin::Empty*, plugin::Empty*) {
  base::LogTrace("the plugin host asked the plugin to shut down");
  signal_->Trigger();
  return grpc::Status::OK;
}

namespace {

using grpc::health::v1::HealthCheckResponse;

bool ServedName(const std::string& service) { return service.empty() || service == "plugin"; }

// Returns once the client has ended the call (hung up or cancelled it) or
// serving ends. The sync API has no wake-up on cancellation (a call learns of
// it only when asked), so ask a few times a second; a stream held open costs
// one sleeping thread per connection.
void HoldOpen(grpc::ServerContext* ctx, const ShutdownSignal& signal) {
  while (!signal.WaitFor(std::chrono::milliseconds(100))) {
    if (ctx->IsCancelled()) return;
  }
}

}  // namespace

grpc::Status HealthService::Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest* req,
                                  HealthCheckResponse* resp) {
  if (!ServedName(req->service())) return grpc::Status(grpc::StatusCode::NOT_FOUND, "service name unknown");
  resp->set_status(HealthCheckResponse::SERVING);
  return grpc::Status::OK;
}

grpc::Status HealthService::Watch(grpc::ServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req,
                                  grpc::ServerWriter<HealthCheckResponse>* writer) {
  HealthCheckResponse resp;
  resp.set_status(ServedName(req->service()) ? HealthCheckResponse::SERVING : HealthCheckResponse::SERVICE_UNKNOWN);
  if (writer->Write(resp)) HoldOpen(ctx, *signal_);
  return grpc::Status::OK;
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                                       grpc::ServerWriter<plugin::StdioData>* writer) {
  // Tells the host at once that the stream is open.
  writer->SendInitialMetadata();
  HoldOpen(ctx, *signal_);
  return grpc::Status::OK;
}

}  // namespace tfplugin::server
