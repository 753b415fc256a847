#include "tfplugin/server/side_services.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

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

void HeldStreams::Hold(std::shared_ptr<Stream> s) {
  bool ended;
  {
    std::lock_guard<std::mutex> l(mu_);
    ended = ended_;
    open_.emplace(s.get(), s);
  }
  if (ended) s->End();
}

void HeldStreams::Release(const Stream* s) {
  std::shared_ptr<Stream> gone;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto node = open_.extract(s);
    if (!node.empty()) gone = std::move(node.mapped());
  }
  // The stream goes here, outside the lock.
}

void HeldStreams::EndAll() {
  std::vector<std::shared_ptr<Stream>> open;
  {
    std::lock_guard<std::mutex> l(mu_);
    ended_ = true;
    for (const auto& [_, s] : open_) open.push_back(s);
  }
  // Outside the lock: a stream that gRPC is done with meanwhile stays alive
  // through its copy here, and ending it twice does nothing.
  for (const auto& s : open) s->End();
}

grpc::ServerUnaryReactor* ControllerService::Shutdown(grpc::CallbackServerContext* ctx, const plugin::Empty*,
                                                      plugin::Empty*) {
  base::LogTrace("the plugin host asked the plugin to shut down");
  signal_->Trigger();
  grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
  reactor->Finish(grpc::Status::OK);
  return reactor;
}

namespace {

using grpc::health::v1::HealthCheckResponse;

bool ServedName(const std::string& service) { return service.empty() || service == "plugin"; }

// A server stream that sends its first message (or only its headers) and
// then nothing until its client hangs up or serving ends. Owned by the held
// streams until gRPC is done with it.
template <class Response>
class HeldWriter final : public grpc::ServerWriteReactor<Response>, public HeldStreams::Stream {
 public:
  // Opens the stream and hands gRPC its reactor.
  static grpc::ServerWriteReactor<Response>* Open(const std::shared_ptr<HeldStreams>& streams,
                                                  std::optional<Response> first) {
    auto stream = std::make_shared<HeldWriter>(streams, std::move(first));
    HeldWriter* reactor = stream.get();
    streams->Hold(std::move(stream));
    return reactor;
  }

  HeldWriter(std::shared_ptr<HeldStreams> streams, std::optional<Response> first)
      : streams_(std::move(streams)), first_(std::move(first)) {
    // Tells the client at once that the stream is open.
    if (first_) this->StartWrite(&*first_);
    else this->StartSendInitialMetadata();
  }

  void End() override {
    if (!ended_.exchange(true)) this->Finish(grpc::Status::OK);
  }
  void OnSendInitialMetadataDone(bool ok) override {
    if (!ok) End();
  }
  void OnWriteDone(bool ok) override {
    if (!ok) End();
  }
  void OnCancel() override { End(); }
  // The last word on the stream: this goes with it.
  void OnDone() override { streams_->Release(this); }

 private:
  const std::shared_ptr<HeldStreams> streams_;
  const std::optional<Response> first_;
  std::atomic<bool> ended_{false};
};

}  // namespace

grpc::ServerUnaryReactor* HealthService::Check(grpc::CallbackServerContext* ctx,
                                               const grpc::health::v1::HealthCheckRequest* req,
                                               HealthCheckResponse* resp) {
  grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
  if (!ServedName(req->service())) {
    reactor->Finish(grpc::Status(grpc::StatusCode::NOT_FOUND, "service name unknown"));
    return reactor;
  }
  resp->set_status(HealthCheckResponse::SERVING);
  reactor->Finish(grpc::Status::OK);
  return reactor;
}

grpc::ServerWriteReactor<HealthCheckResponse>* HealthService::Watch(grpc::CallbackServerContext*,
                                                                    const grpc::health::v1::HealthCheckRequest* req) {
  HealthCheckResponse resp;
  resp.set_status(ServedName(req->service()) ? HealthCheckResponse::SERVING : HealthCheckResponse::SERVICE_UNKNOWN);
  return HeldWriter<HealthCheckResponse>::Open(streams_, std::move(resp));
}

grpc::ServerWriteReactor<plugin::StdioData>* StdioService::StreamStdio(grpc::CallbackServerContext*,
                                                                       const google::protobuf::Empty*) {
  return HeldWriter<plugin::StdioData>::Open(streams_, std::nullopt);
}

}  // namespace tfplugin::server
