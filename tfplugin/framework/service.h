// The protocol-6 gRPC service of a framework provider: converts protobuf
// messages to and from the engine's calls. Every call gets a context that
// StopProvider cancels, and that ends as well when the host cancels the call
// or its deadline passes; each call runs on its own thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "tfplugin/framework/engine.h"
#include "tfplugin/framework/provider.h"
#include "tfplugin/proto/tfplugin6.grpc.pb.h"

namespace framework {

// Proto conversions (exposed for tests).
void ToProto(const Diagnostics& diags, google::protobuf::RepeatedPtrField<tfplugin6::Diagnostic>* out);
void ToProto(const Schema& s, tfplugin6::Schema* out);
void ToProto(const Path& p, tfplugin6::AttributePath* out);

class ProviderService final : public tfplugin6::Provider::Service {
 public:
  explicit ProviderService(std::shared_ptr<Provider> provider);
  ~ProviderService() override;
  ProviderService(const ProviderService&) = delete;
  ProviderService& operator=(const ProviderService&) = delete;

  grpc::Status GetMetadata(grpc::ServerContext*, const tfplugin6::GetMetadataMessage::Request*,
                           tfplugin6::GetMetadataMessage::Response*) override;
  grpc::Status GetProviderSchema(grpc::ServerContext*, const tfplugin6::GetProviderSchema::Request*,
                                 tfplugin6::GetProviderSchema::Response*) override;
  grpc::Status GetResourceIdentitySchemas(grpc::ServerContext*, const tfplugin6::GetResourceIdentitySchemas::Request*,
                                          tfplugin6::GetResourceIdentitySchemas::Response*) override;
  grpc::Status GetFunctions(grpc::ServerContext*, const tfplugin6::GetFunctions::Request*,
                            tfplugin6::GetFunctions::Response*) override;
  grpc::Status ValidateProviderConfig(grpc::ServerContext*, const tfplugin6::ValidateProviderConfig::Request*,
                                      tfplugin6::ValidateProviderConfig::Response*) override;
  grpc::Status ConfigureProvider(grpc::ServerContext*, const tfplugin6::ConfigureProvider::Request*,
                                 tfplugin6::ConfigureProvider::Response*) override;
  grpc::Status ValidateResourceConfig(grpc::ServerContext*, const tfplugin6::ValidateResourceConfig::Request*,
                                      tfplugin6::ValidateResourceConfig::Response*) override;
  grpc::Status ValidateDataResourceConfig(grpc::ServerContext*, const tfplugin6::ValidateDataResourceConfig::Request*,
                                          tfplugin6::ValidateDataResourceConfig::Response*) override;
  grpc::Status UpgradeResourceState(grpc::ServerContext*, const tfplugin6::UpgradeResourceState::Request*,
                                    tfplugin6::UpgradeResourceState::Response*) override;
  grpc::Status ReadResource(grpc::ServerContext*, const tfplugin6::ReadResource::Request*,
                            tfplugin6::ReadResource::Response*) override;
  grpc::Status PlanResourceChange(grpc::ServerContext*, const tfplugin6::PlanResourceChange::Request*,
                                  tfplugin6::PlanResourceChange::Response*) override;
  grpc::Status ApplyResourceChange(grpc::ServerContext*, const tfplugin6::ApplyResourceChange::Request*,
                                   tfplugin6::ApplyResourceChange::Response*) override;
  grpc::Status ImportResourceState(grpc::ServerContext*, const tfplugin6::ImportResourceState::Request*,
                                   tfplugin6::ImportResourceState::Response*) override;
  grpc::Status ReadDataSource(grpc::ServerContext*, const tfplugin6::ReadDataSource::Request*,
                              tfplugin6::ReadDataSource::Response*) override;
  grpc::Status StopProvider(grpc::ServerContext*, const tfplugin6::StopProvider::Request*,
                            tfplugin6::StopProvider::Response*) override;

  Engine& engine() { return engine_; }

 private:
  // Registers a call's context for StopProvider and, when the call came over
  // gRPC (`rpc` set), for the cancellation watch; unregisters on destruction.
  class CallScope {
   public:
    CallScope(ProviderService& s, const grpc::ServerContext* rpc);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    const base::Context& ctx() const { return ctx_; }

   private:
    ProviderService& s_;
    base::Context ctx_;
    base::CancelFunc cancel_;
    uint64_t id_;
  };

  struct InFlight {
    base::CancelFunc cancel;
    // Null for a call made in-process; otherwise valid while registered.
    const grpc::ServerContext* rpc = nullptr;
    bool cancelled = false;
  };

  // The sync gRPC API tells a handler of its call's cancellation only when
  // asked, so one thread asks for every call in flight. It runs only while
  // gRPC calls are in flight (and a moment after, for the next one), and
  // waits between rounds.
  void EnsureWatcher();  // with mu_ held
  void Watch();

  Engine engine_;
  std::mutex mu_;
  std::condition_variable watch_cv_;
  uint64_t next_call_ = 0;
  std::map<uint64_t, InFlight> in_flight_;
  int watched_ = 0;  // entries of in_flight_ with an rpc
  bool watching_ = false;
  bool closing_ = false;
  std::thread watcher_;
};

}  // namespace framework
