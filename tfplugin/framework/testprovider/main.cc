// The framework's test provider as a plugin binary, for the end-to-end tests.
#include <memory>
#include <string>

#include "tfplugin/framework/service.h"
#include "tfplugin/framework/testprovider/testprovider.h"
#include "tfplugin/server/serve.h"

// Serves the test provider as a plugin process.
int main(int argc, char** argv) {
  tfplugin::ServeOptions options;
  options.provider_address = "registry.terraform.io/kalvora/kalvora";
  options.reattach_aliases = {"registry.opentofu.org/kalvora/kalvora"};
  // Debug mode is on only when the first argument is -debug or --debug. The argc check guards the
  // read of argv[1].
  options.debug = argc > 1 && (std::string(argv[1]) == "-debug" || std::string(argv[1]) == "--debug");
  auto service = std::make_shared<framework::ProviderService>(fwtest::NewProvider("0.11.0"));
  options.provider = service;
  // The lambda holds its own copy of the shared pointer, which keeps the service alive for as long
  // as the stop callback exists.
  options.stop_provider = [service] { service->StopCalls(); };
  return tfplugin::Serve(options);
}
