/*
 * Decides, apart from the framework, which token, endpoint and project Configure builds the client
 * with, from the configured values and an injected environment lookup. The checks run in a fixed
 * order and the first problem ends resolution: an unknown token, then a missing token, then an
 * unknown project id, then a malformed project variable. ProcessEnv is the lookup over the real
 * process environment.
 */
#include "internal/provider/provider_config.h"

#include <cstdlib>

#include "internal/provider/import_ids.h"
#include "internal/provider/unicode.h"

namespace provider {

std::string ProcessEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

std::variant<ResolvedProviderConfig, ProviderConfigProblem> ResolveProviderConfig(const ProviderConfigInput& in,
                                                                                  const EnvLookup& env) {
  // This is checked before the environment is read, so an unknown token fails even when the token
  // variable holds a value.
  if (in.token.unknown) {
    return ProviderConfigProblem{"token", "The token is not known yet",
                                 "The token value will be known only after apply. Set it through the environment "
                                 "variable KALVORA_TOKEN or as a literal in the provider configuration."};
  }
  ResolvedProviderConfig out;
  // A configured empty string counts as not set, so the variable still applies.
  out.token = env("KALVORA_TOKEN");
  if (in.token.value && !in.token.value->empty()) out.token = *in.token.value;
  out.endpoint = env("KALVORA_ENDPOINT");
  // An unknown endpoint falls back to the variable just as a null or empty one does. An empty
  // result leaves the client's default endpoint.
  if (!in.endpoint.unknown && in.endpoint.value && !in.endpoint.value->empty()) out.endpoint = *in.endpoint.value;

  if (out.token.empty()) {
    return ProviderConfigProblem{"token", "No public API token",
                                 "Set the environment variable KALVORA_TOKEN or the token field in the provider "
                                 "configuration. The token is issued in the client area: the API tokens section."};
  }
  if (in.project_id.unknown) {
    return ProviderConfigProblem{
        "project_id", "The project is not known yet",
        "project_id will be known only after apply - most likely it takes the id of a kalvora_project created in "
        "this run. A provider configuration must be known before the plan starts. Create the project first: "
        "terraform apply -target=kalvora_project.<name>, then run the full apply; or keep projects in a "
        "configuration of their own and pass the id in (a variable, or the data source kalvora_projects)."};
  }

  // The variable is checked whenever it is set, even when the block names a
  // project: a malformed value is a mistake the user should hear about.
  int64_t env_project = 0;
  const std::string raw = env("KALVORA_PROJECT_ID");
  const std::string trimmed(TrimSpace(raw));
  if (!trimmed.empty()) {
    const auto parsed = ParseInt64Strict(trimmed);
    // Rejects what ParseInt64Strict refuses, plus zero, negatives and a leading zero. For example,
    // " 042 " trims to "042" and fails on its first character, while "+5" parses to 5 and passes
    // because its first character is '+'.
    if (!parsed || *parsed <= 0 || trimmed[0] == '0') {
      return ProviderConfigProblem{
          "project_id", "Invalid KALVORA_PROJECT_ID",
          "The environment variable KALVORA_PROJECT_ID must be a project id - digits without leading zeros, as "
          "listed by the data source kalvora_projects. Got " +
              GoQuote(trimmed) + "."};
    }
    env_project = *parsed;
  }
  // A configured project wins over the variable. Both absent gives 0, which means no project
  // header.
  out.project = in.project_id.value ? *in.project_id.value : env_project;
  return out;
}

}  // namespace provider
