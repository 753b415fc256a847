#include "tfplugin/server/plugin_server.h"

#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <algorithm>

#include "base/clock.h"
#include "tfplugin/server/call_log.h"
#include "tfplugin/server/certificate.h"

namespace tfplugin::server {

base::Error PluginServer::Start(PluginServerConfig config, std::unique_ptr<PluginServer>* out) {
  if (!config.provider) return base::Error::New("no provider service to serve");
  auto self = std::make_unique<PluginServer>(Key{});
  self->config_ = std::move(config);
  self->signal_ = self->config_.shutdown ? self->config_.shutdown : std::make_shared<ShutdownSignal>();

  if (auto err = SocketDir::Create(self->config_.socket_parent, &self->socket_dir_); !err.ok()) return err;
  self->socket_path_ = self->socket_dir_->socket_path();

  std::shared_ptr<grpc::ServerCredentials> creds;
  if (!self->config_.client_cert_pem.empty()) {
    if (auto err = CheckClientCertificatePem(self->config_.client_cert_pem); !err.ok()) return err;
    ServerCertificate cert;
    if (auto err = GenerateServerCertificate(base::RealClock()->Wall(), &cert); !err.ok()) {
      return base::Error::Wrap("making the TLS certificate: %w", err);
    }
    grpc::SslServerCredentialsOptions opts(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    opts.pem_root_certs = self->config_.client_cert_pem;
    opts.pem_key_cert_pairs.push_back({cert.key_pem, cert.cert_pem});
    creds = grpc::SslServerCredentials(opts);
    // The credentials hold their own copy now: wipe ours.
    cert.WipeKey();
    for (auto& pair : opts.pem_key_cert_pairs) std::fill(pair.private_key.begin(), pair.private_key.end(), '\0');
    self->cert_base64_ = Base64NoPadding(cert.cert_der);
  } else {
    creds = grpc::InsecureServerCredentials();
  }

  // The host never asks, but plugins are expected to report "plugin" SERVING;
  // our own health service does, without the threads of gRPC's.
  grpc::EnableDefaultHealthCheckService(false);

  self->controller_ = std::make_unique<ControllerService>(self->signal_);
  self->health_ = std::make_unique<HealthService>(self->streams_);
  self->stdio_ = std::make_unique<StdioService>(self->streams_);

  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + self->socket_dir_->socket_path(), creds);
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  builder.RegisterService(self->config_.provider.get());
  builder.RegisterService(self->controller_.get());
  builder.RegisterService(self->health_.get());
  builder.RegisterService(self->stdio_.get());
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(std::make_unique<CallWatchFactory>(self->in_flight_));
  builder.experimental().SetInterceptorCreators(std::move(interceptors));
  self->server_ = builder.BuildAndStart();
  if (!self->server_) {
    return base::Error::New("the gRPC server did not start on " + self->socket_dir_->socket_path());
  }

  if (!self->config_.socket_group.empty()) {
    if (auto err = self->socket_dir_->ShareWithGroup(self->config_.socket_group); !err.ok()) return err;
  }
  *out = std::move(self);
  return base::Error();
}

void PluginServer::Stop(std::chrono::milliseconds grace) {
  if (stopped_) return;
  stopped_ = true;
  // Serving ends: whoever waits for that is told.
  signal_->Trigger();
  // End the long-lived streams first: the wait below counts them.
  streams_->EndAll();
  // The host is leaving: what the provider still does for it is cancelled as
  // a stop request would, so that its requests and waits end now and the
  // grace below is only the time its handlers take to return.
  if (config_.stop_provider) config_.stop_provider();
  if (server_) {
    // gRPC's own graceful shutdown also waits for every client connection to
    // close, which a client that keeps its channel open never does; so wait
    // for the calls in flight ourselves, then stop at once.
    in_flight_->WaitIdle(std::chrono::steady_clock::now() + grace);
    server_->Shutdown(std::chrono::system_clock::now());
    server_->Wait();
  }
  // Nobody can connect any more: the directory goes now, so that a process
  // that ends without tearing the server down leaves nothing behind.
  socket_dir_.reset();
}

PluginServer::~PluginServer() { Stop(std::chrono::milliseconds(0)); }

}  // namespace tfplugin::server
