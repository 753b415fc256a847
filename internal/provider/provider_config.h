// The provider's Configure decisions as a pure function of the configured
// values and the environment: which token, endpoint and project the client
// is built with, or the one error that stops Configure. Kept apart from the
// framework so that the order of the checks can be tested as a table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace provider {

// A configured value as Configure sees it: unknown, null, or known.
template <class T>
struct ConfiguredValue {
  bool unknown = false;
  std::optional<T> value;  // empty: null (or unknown)

  static ConfiguredValue Unknown() { return ConfiguredValue{true, std::nullopt}; }
  static ConfiguredValue Null() { return ConfiguredValue{}; }
  static ConfiguredValue Of(T v) { return ConfiguredValue{false, std::move(v)}; }
};

struct ProviderConfigInput {
  ConfiguredValue<std::string> token;
  ConfiguredValue<std::string> endpoint;
  ConfiguredValue<int64_t> project_id;
};

struct ResolvedProviderConfig {
  std::string token;
  std::string endpoint;  // empty: the client's default endpoint
  int64_t project = 0;   // 0: no project header
};

// The error that ends Configure; `attribute` is empty for none.
struct ProviderConfigProblem {
  std::string attribute;
  std::string summary;
  std::string detail;
};

// Reads an environment variable; an unset variable reads as "".
using EnvLookup = std::function<std::string(std::string_view name)>;

// The process environment.
std::string ProcessEnv(std::string_view name);

std::variant<ResolvedProviderConfig, ProviderConfigProblem> ResolveProviderConfig(const ProviderConfigInput& in,
                                                                                  const EnvLookup& env);

}  // namespace provider
