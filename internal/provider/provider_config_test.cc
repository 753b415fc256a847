/*
 * A table test of ResolveProviderConfig. Each case gives the configured values, a map used as the
 * environment, and the expected outcome: either a problem summary with an optional detail ending,
 * or the resolved token, endpoint and project. The loop runs every case with a lookup over its own
 * map, so the process environment is never read. It first checks which alternative the returned
 * variant holds, then compares fields.
 */
#include "internal/provider/provider_config.h"

#include <gtest/gtest.h>

#include <map>

namespace provider {
namespace {

using Str = ConfiguredValue<std::string>;
using Int = ConfiguredValue<int64_t>;

// Expected outcome: a problem summary (with the end of its detail), or the
// resolved values.
struct Want {
  std::string problem;
  std::string detail_suffix;
  std::string token;
  std::string endpoint;
  int64_t project;
};
// For a failing case, only the summary and, when given, the end of the detail are checked. The
// resolved fields left empty here are never compared.
Want Fails(std::string summary, std::string detail_suffix = "") {
  return {std::move(summary), std::move(detail_suffix), "", "", 0};
}
// An empty problem summary marks a case that must resolve.
Want Gives(std::string token, std::string endpoint, int64_t project) {
  return {"", "", std::move(token), std::move(endpoint), project};
}

struct Case {
  const char* name;
  ProviderConfigInput in;
  std::map<std::string, std::string> env;
  Want want;
};

// The cases pin the order of the checks. An unknown token beats an unknown project, and a missing
// token does too. An unknown project beats a malformed project variable. A malformed variable
// fails even when the block names a project, and a blank one counts as unset.
TEST(ResolveProviderConfig, ChecksInOrderAndLetTheBlockWin) {
  const std::string bad_env = "Invalid KALVORA_PROJECT_ID";
  // "+5" resolves to 5 because the strict parse accepts a sign and the leading-zero test only
  // looks at the first character. The twenty-digit value overflows int64 and must fail the parse.
  const Case cases[] = {
      {"token from the environment",
       {Str::Null(), Str::Null(), Int::Null()},
       {{"KALVORA_TOKEN", "env-t"}},
       Gives("env-t", "", 0)},
      {"configured token wins",
       {Str::Of("cfg-t"), Str::Null(), Int::Null()},
       {{"KALVORA_TOKEN", "env-t"}},
       Gives("cfg-t", "", 0)},
      {"empty configured token uses the variable",
       {Str::Of(""), Str::Null(), Int::Null()},
       {{"KALVORA_TOKEN", "env-t"}},
       Gives("env-t", "", 0)},
      {"empty token everywhere", {Str::Of(""), Str::Null(), Int::Null()}, {}, Fails("No public API token")},
      {"no token anywhere", {Str::Null(), Str::Null(), Int::Null()}, {}, Fails("No public API token")},
      {"unknown token first",
       {Str::Unknown(), Str::Null(), Int::Unknown()},
       {{"KALVORA_TOKEN", "t"}},
       Fails("The token is not known yet")},
      {"missing token before unknown project",
       {Str::Null(), Str::Null(), Int::Unknown()},
       {},
       Fails("No public API token")},
      {"unknown project", {Str::Of("t"), Str::Null(), Int::Unknown()}, {}, Fails("The project is not known yet")},
      {"unknown project before a bad variable",
       {Str::Of("t"), Str::Null(), Int::Unknown()},
       {{"KALVORA_PROJECT_ID", "042"}},
       Fails("The project is not known yet")},
      {"endpoint from the variable",
       {Str::Of("t"), Str::Null(), Int::Null()},
       {{"KALVORA_ENDPOINT", "http://127.0.0.1:1/v1"}},
       Gives("t", "http://127.0.0.1:1/v1", 0)},
      {"configured endpoint wins",
       {Str::Of("t"), Str::Of("http://a/v1"), Int::Null()},
       {{"KALVORA_ENDPOINT", "http://b/v1"}},
       Gives("t", "http://a/v1", 0)},
      {"unknown endpoint falls back",
       {Str::Of("t"), Str::Unknown(), Int::Null()},
       {{"KALVORA_ENDPOINT", "http://b/v1"}},
       Gives("t", "http://b/v1", 0)},
      {"unknown endpoint, no variable", {Str::Of("t"), Str::Unknown(), Int::Null()}, {}, Gives("t", "", 0)},
      {"project from the variable, trimmed",
       {Str::Of("t"), Str::Null(), Int::Null()},
       {{"KALVORA_PROJECT_ID", " 42 "}},
       Gives("t", "", 42)},
      {"blank variable is not set",
       {Str::Of("t"), Str::Null(), Int::Null()},
       {{"KALVORA_PROJECT_ID", " \t "}},
       Gives("t", "", 0)},
      {"configured project wins",
       {Str::Of("t"), Str::Null(), Int::Of(7)},
       {{"KALVORA_PROJECT_ID", "42"}},
       Gives("t", "", 7)},
      {"leading zero",
       {Str::Of("t"), Str::Null(), Int::Null()},
       {{"KALVORA_PROJECT_ID", "042"}},
       Fails(bad_env, R"(Got "042".)")},
      {"leading zero with a configured project",
       {Str::Of("t"), Str::Null(), Int::Of(7)},
       {{"KALVORA_PROJECT_ID", "042"}},
       Fails(bad_env, R"(Got "042".)")},
      {"zero", {Str::Of("t"), Str::Null(), Int::Null()}, {{"KALVORA_PROJECT_ID", "0"}}, Fails(bad_env)},
      {"negative", {Str::Of("t"), Str::Null(), Int::Null()}, {{"KALVORA_PROJECT_ID", "-3"}}, Fails(bad_env)},
      {"not a number",
       {Str::Of("t"), Str::Null(), Int::Null()},
       {{"KALVORA_PROJECT_ID", "4x"}},
       Fails(bad_env, R"(Got "4x".)")},
      {"plus sign", {Str::Of("t"), Str::Null(), Int::Null()}, {{"KALVORA_PROJECT_ID", "+5"}}, Gives("t", "", 5)},
      {"too large",
       {Str::Of("t"), Str::Null(), Int::Null()},
       {{"KALVORA_PROJECT_ID", "99999999999999999999"}},
       Fails(bad_env)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A name missing from the case's map reads as empty, like an unset variable.
    const auto env = [&](std::string_view name) {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    };
    const auto got = ResolveProviderConfig(c.in, env);
    if (!c.want.problem.empty()) {
      ASSERT_TRUE(std::holds_alternative<ProviderConfigProblem>(got));
      const auto& p = std::get<ProviderConfigProblem>(got);
      EXPECT_EQ(p.summary, c.want.problem);
      // The expected attribute is derived from the summary: the two token summaries point at
      // token, and every other failure points at project_id.
      const bool on_token = c.want.problem == "No public API token" || c.want.problem == "The token is not known yet";
      EXPECT_EQ(p.attribute, on_token ? "token" : "project_id");
      if (!c.want.detail_suffix.empty()) {
        // Guards substr against a detail shorter than the expected ending.
        ASSERT_GE(p.detail.size(), c.want.detail_suffix.size());
        EXPECT_EQ(p.detail.substr(p.detail.size() - c.want.detail_suffix.size()), c.want.detail_suffix);
      }
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ResolvedProviderConfig>(got));
    const auto& r = std::get<ResolvedProviderConfig>(got);
    EXPECT_EQ(r.token, c.want.token);
    EXPECT_EQ(r.endpoint, c.want.endpoint);
    EXPECT_EQ(r.project, c.want.project);
  }
}

}  // namespace
}  // namespace provider
