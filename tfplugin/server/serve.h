// The process side of a provider plugin: everything between "the host started
// this binary" and "the host is done with it". Serve checks the handshake
// variables, installs the log sink, listens on a private Unix socket (with the
// host's mutual TLS when it asks for it), prints the handshake line (or, in
// debug mode, the TF_REATTACH_PROVIDERS line), serves the provider with the
// health, controller and stdio services beside it, and returns when the host
// says Shutdown (or, in debug mode, on Ctrl-C).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/impl/service_type.h>

namespace tfplugin {

struct ServeOptions {
  // The provider's source address, "registry.terraform.io/kalvora/kalvora":
  // names the log-level variable, the log's @module and the reattach entry.
  std::string provider_address;
  // Further addresses the reattach line lists with the same entry, so that a
  // host whose default registry differs attaches with the short source too.
  std::vector<std::string> reattach_aliases;
  // Started by hand: no cookie, no TLS, print the reattach line, serve until
  // interrupted.
  bool debug = false;
  // The provider's tfplugin6.Provider service, and what cancels its calls in
  // flight (what its StopProvider does): shutting down runs it first, so that
  // they end.
  std::shared_ptr<grpc::Service> provider;
  std::function<void()> stop_provider;
  // Start-up work of the provider's own (compiling patterns, building tables)
  // that need not delay the handshake line: run on a thread of its own while
  // the server starts, and joined before Serve returns. A call that needs its
  // result must wait for it by itself.
  std::function<void()> warm_up;
};

// Serves until the host shuts the plugin down, then ends the process with
// status 0; returns only when serving could not start, with the process exit
// status to use (1).
int Serve(const ServeOptions& options);

}  // namespace tfplugin
