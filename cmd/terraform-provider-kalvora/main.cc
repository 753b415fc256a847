// The plugin's entry point: reads the -debug flag and serves the provider over
// the plugin protocol until Terraform (or OpenTofu) is done with it.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cmd/terraform-provider-kalvora/flags.h"
#include "cmd/terraform-provider-kalvora/provider_service.h"
#include "internal/provider/patterns.h"
#include "tfplugin/server/serve.h"

namespace {

// The address Terraform resolves "kalvora/kalvora" to. OpenTofu's default
// registry host differs, so the reattach line names that address too.
constexpr const char* kProviderAddress = "registry.terraform.io/kalvora/kalvora";
constexpr const char* kOpenTofuAddress = "registry.opentofu.org/kalvora/kalvora";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  kalvora_main::FlagParse parsed = kalvora_main::ParseFlags(argc > 0 ? argv[0] : "terraform-provider-kalvora", args);
  if (parsed.exit) {
    (void)::write(STDERR_FILENO, parsed.message.data(), parsed.message.size());
    return parsed.exit_status;
  }

  tfplugin::ServeOptions options;
  options.provider_address = kProviderAddress;
  options.reattach_aliases = {kOpenTofuAddress};
  options.debug = parsed.flags.debug;
  auto service = kalvora_main::NewProviderService();
  options.provider = service;
  options.stop_provider = [service] { service->StopCalls(); };
  // Compiling the provider's patterns takes milliseconds that the host would
  // otherwise wait for before the handshake line. Whatever needs a pattern
  // first waits for them (a thread-safe static); one that does not compile
  // still ends the process at start.
  options.warm_up = [] { provider::patterns(); };
  return tfplugin::Serve(options);
}
