// The protocol-6 gRPC service of a framework provider: converts protobuf
// messages to and from the engine's calls. Every call gets a context that
// StopProvider cancels, and that ends as well when the host cancels the call
// or its deadline passes; each call runs on its own thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "tfplugin/framework/call_threads.h"
#include "tfplugin/framework/engine.h"
#include "tfplugin/framework/provider.h"
#include "tfplugin/proto/tfplugin6.grpc.pb.h"

namespace framework {

// Proto conversions (exposed for tests).
void ToProto(const Diagnostics& diags, google::protobuf::RepeatedPtrField<tfplugin6::Diagnostic>* out);
void ToProto(const Schema& s, tfplugin6::Schema* out);
void ToProto(const Path& p, tfplugin6::AttributePath* out);

class ProviderService final : public tfplugin6::Provider::CallbackService {
 public:
  explicit ProviderService(std::shared_ptr<Provider> provider);
  // Waits for the handlers still running (none once the server that served
  // them has shut down).
  ~ProviderService() override;
  ProviderService(const ProviderService&) = delete;
  ProviderService& operator=(const ProviderService&) = delete;

  // The gRPC entry points. A call may wait for minutes (a create held by the
  // platform) and gRPC's callback threads are few, so each call runs on a
  // thread of its own and is answered when its handler returns. gRPC tells a
  // call the moment the host cancels it or its deadline passes, and the call's
  // context is cancelled then: nothing asks on a timer.
  grpc::ServerUnaryReactor* GetMetadata(grpc::CallbackServerContext*, const tfplugin6::GetMetadataMessage::Request*,
                                        tfplugin6::GetMetadataMessage::Response*) override;
  grpc::ServerUnaryReactor* GetProviderSchema(grpc::CallbackServerContext*,
                                              const tfplugin6::GetProviderSchema::Request*,
                                              tfplugin6::GetProviderSchema::Response*) override;
  grpc::ServerUnaryReactor* GetResourceIdentitySchemas(grpc::CallbackServerContext*,
                                                       const tfplugin6::GetResourceIdentitySchemas::Request*,
                                                       tfplugin6::GetResourceIdentitySchemas::Response*) override;
  grpc::ServerUnaryReactor* GetFunctions(grpc::CallbackServerContext*, const tfplugin6::GetFunctions::Request*,
                                         tfplugin6::GetFunctions::Response*) override;
  grpc::ServerUnaryReactor* ValidateProviderConfig(grpc::CallbackServerContext*,
                                                   const tfplugin6::ValidateProviderConfig::Request*,
                                                   tfplugin6::ValidateProviderConfig::Response*) override;
  grpc::ServerUnaryReactor* ConfigureProvider(grpc::CallbackServerContext*,
                                              const tfplugin6::ConfigureProvider::Request*,
                                              tfplugin6::ConfigureProvider::Response*) override;
  grpc::ServerUnaryReactor* ValidateResourceConfig(grpc::CallbackServerContext*,
                                                   const tfplugin6::ValidateResourceConfig::Request*,
                                                   tfplugin6::ValidateResourceConfig::Response*) override;
  grpc::ServerUnaryReactor* ValidateDataResourceConfig(grpc::CallbackServerContext*,
                                                       const tfplugin6::ValidateDataResourceConfig::Request*,
                                                       tfplugin6::ValidateDataResourceConfig::Response*) override;
  grpc::ServerUnaryReactor* UpgradeResourceState(grpc::CallbackServerContext*,
                                                 const tfplugin6::UpgradeResourceState::Request*,
                                                 tfplugin6::UpgradeResourceState::Response*) override;
  grpc::ServerUnaryReactor* ReadResource(grpc::CallbackServerContext*, const tfplugin6::ReadResource::Request*,
                                         tfplugin6::ReadResource::Response*) override;
  grpc::ServerUnaryReactor* PlanResourceChange(grpc::CallbackServerContext*,
                                               const tfplugin6::PlanResourceChange::Request*,
                                               tfplugin6::PlanResourceChange::Response*) override;
  grpc::ServerUnaryReactor* ApplyResourceChange(grpc::CallbackServerContext*,
                                                const tfplugin6::ApplyResourceChange::Request*,
                                                tfplugin6::ApplyResourceChange::Response*) override;
  grpc::ServerUnaryReactor* ImportResourceState(grpc::CallbackServerContext*,
                                                const tfplugin6::ImportResourceState::Request*,
                                                tfplugin6::ImportResourceState::Response*) override;
  grpc::ServerUnaryReactor* ReadDataSource(grpc::CallbackServerContext*, const tfplugin6::ReadDataSource::Request*,
                                           tfplugin6::ReadDataSource::Response*) override;
  // Answered at once on gRPC's thread: it only cancels.
  grpc::ServerUnaryReactor* StopProvider(grpc::CallbackServerContext*, const tfplugin6::StopProvider::Request*,
                                         tfplugin6::StopProvider::Response*) override;

  // A call made in process, on the caller's thread: the same handler as over
  // gRPC, and StopProvider reaches it as well.
  template <class Request, class Response>
  grpc::Status Call(const Request& req, Response* resp) {
    CallScope call(*this);
    return Handle(call.ctx(), req, resp);
  }

  // What StopProvider does: cancels the calls in flight now; calls that start
  // later get fresh contexts. The plugin server runs it when it stops.
  void StopCalls();

  Engine& engine() { return engine_; }

 private:
  // Registers an in-process call's context for StopProvider while it runs.
  class CallScope {
   public:
    explicit CallScope(ProviderService& s);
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

  class GrpcCall;

  struct InFlight {
    base::CancelFunc cancel;
    // The reactor of a call that came over gRPC, owned here until gRPC says
    // it is done with it; null for a call made in process.
    std::unique_ptr<GrpcCall> grpc;
  };

  // Registers a gRPC call and runs its handler on a thread of its own; the
  // reactor returned answers the call when the handler returns.
  template <class Request, class Response>
  grpc::ServerUnaryReactor* Start(const Request* req, Response* resp);
  // Called by gRPC's last word on a call: its registration goes.
  void Forget(uint64_t id);

  // One handler per call, for both ways in.
  grpc::Status Handle(const base::Context&, const tfplugin6::GetMetadataMessage::Request&,
                      tfplugin6::GetMetadataMessage::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::GetProviderSchema::Request&,
                      tfplugin6::GetProviderSchema::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::GetResourceIdentitySchemas::Request&,
                      tfplugin6::GetResourceIdentitySchemas::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::GetFunctions::Request&,
                      tfplugin6::GetFunctions::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::ValidateProviderConfig::Request&,
                      tfplugin6::ValidateProviderConfig::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::ConfigureProvider::Request&,
                      tfplugin6::ConfigureProvider::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::ValidateResourceConfig::Request&,
                      tfplugin6::ValidateResourceConfig::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::ValidateDataResourceConfig::Request&,
                      tfplugin6::ValidateDataResourceConfig::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::UpgradeResourceState::Request&,
                      tfplugin6::UpgradeResourceState::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::ReadResource::Request&,
                      tfplugin6::ReadResource::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::PlanResourceChange::Request&,
                      tfplugin6::PlanResourceChange::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::ApplyResourceChange::Request&,
                      tfplugin6::ApplyResourceChange::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::ImportResourceState::Request&,
                      tfplugin6::ImportResourceState::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::ReadDataSource::Request&,
                      tfplugin6::ReadDataSource::Response*);
  grpc::Status Handle(const base::Context&, const tfplugin6::StopProvider::Request&,
                      tfplugin6::StopProvider::Response*);

  Engine engine_;

  // The calls in flight are registered twice, for two questions asked at
  // different times by different parties.
  //
  // in_flight_ answers StopProvider's "which calls to cancel": every call,
  // from either way in, from its start, with what cancels its context (and
  // a gRPC call's reactor, owned here until gRPC's OnDone). A gRPC call's
  // entry goes when gRPC is done with the call, which may be while the
  // handler's thread is still returning from Finish: an empty map does not
  // mean that no code of this service runs.
  //
  // threads_ answers the destructor's "what to wait for": the threads that
  // run gRPC calls' handlers, until they have left this service's code (and
  // the idle ones it keeps). It knows nothing of contexts, and an in-process
  // call runs on its caller's thread, not here.
  std::mutex mu_;
  uint64_t next_call_ = 0;
  std::map<uint64_t, InFlight> in_flight_;
  // Last: the handlers still running need everything above, so their
  // threads are waited for first.
  CallThreads threads_;
};

}  // namespace framework
