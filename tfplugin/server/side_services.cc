#include "tfplugin/server/side_services.h"

#include "base/log.h"

namespace tfplugin::server {

void ShutdownSignal::Trigger() {
  {
    std::lock_guard<std::mutex> l(mu_);
    triggered_ = true;
  }
  cv_.notify_all();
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

namespace {

class ShutdownReactor final : public grpc::ServerUnaryReactor {
 public:
  explicit ShutdownReactor(std::shared_ptr<ShutdownSignal> signal) : signal_(std::move(signal)) {
    Finish(grpc::Status::OK);
  }
  void OnDone() override {
    signal_->Trigger();
    // gRPC's reactor contract: the reactor owns itself and ends here.
    delete this;
  }

 private:
  std::shared_ptr<ShutdownSignal> signal_;
};

}  // namespace

grpc::ServerUnaryReactor* ControllerService::Shutdown(grpc::CallbackServerContext*, const plugin::Empty*,
                                                      plugin::Empty*) {
  base::LogTrace("the plugin host asked the plugin to shut down");
  // Released by OnDone above; gRPC hands reactors around as raw pointers.
  return std::make_unique<ShutdownReactor>(signal_).release();
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                                       grpc::ServerWriter<plugin::StdioData>* writer) {
  // Tells the host at once that the stream is open.
  writer->SendInitialMetadata();
  // The sync API has no wake-up on cancellation, so look at it a few times a
  // second; the stream costs one idle thread per connection.
  while (!signal_->WaitFor(std::chrono::milliseconds(100))) {
    if (ctx->IsCancelled()) break;
  }
  return grpc::Status::OK;
}

}  // namespace tfplugin::server
