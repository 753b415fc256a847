// Account projects and their keys: the account-level endpoints under
// /projects, reached with hand-built requests (rawCall).
#include "internal/klclient/ops.h"

namespace klclient {
namespace {

// Builds the JSON body shared by project create and update. A member is written only when its
// optional is set, so an update with neither gives "{}". An empty label vector still writes
// "labels":[], which sends an explicit empty list instead of leaving labels out.
std::string ProjectBody(const std::optional<std::string>& name, const std::optional<std::vector<std::string>>& labels) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  if (name) {
    w.Key("name");
    w.String(*name);
  }
  if (labels) {
    w.Key("labels");
    w.BeginArray();
    for (const auto& l : *labels) w.String(l);
    w.EndArray();
  }
  w.EndObject();
  return out;
}

// The token body always writes name. Scope is left out when empty and expires_in_days when unset,
// so ("k", "rw", 30) gives {"name":"k","scope":"rw","expires_in_days":30} and ("k", "", nullopt)
// gives {"name":"k"}.
std::string ProjectTokenBody(const std::string& name, const std::string& scope, std::optional<int64_t> days) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  w.Key("name");
  w.String(name);
  if (!scope.empty()) {
    w.Key("scope");
    w.String(scope);
  }
  if (days) {
    w.Key("expires_in_days");
    w.Int64(*days);
  }
  w.EndObject();
  return out;
}

// Wraps a keyless GET for ops::Read. The path and query are moved into the lambda, but api is
// captured by reference, so the klapi::Client must outlive the returned function.
SendFn Get(const klapi::Client& api, std::string path, std::map<std::string, std::vector<std::string>> query = {}) {
  return [&api, path = std::move(path), query = std::move(query)](const base::Context& ctx, klapi::HttpResponse* r) {
    return rawCall(ctx, api, "GET", path, &query, std::nullopt, std::nullopt, r);
  };
}

// Keyed counterpart for writes: the key is supplied on each call of the returned function and no
// query is sent. A nullopt body sends no body, and therefore no Content-Type header.
KeyedSendFn Send(const klapi::Client& api, std::string method, std::string path, std::optional<std::string> body) {
  return [&api, method = std::move(method), path = std::move(path), body = std::move(body)](
             const base::Context& ctx, const std::optional<std::string>& key, klapi::HttpResponse* r) {
    return rawCall(ctx, api, method, path, nullptr, body, key, r);
  };
}

// For example, 7 gives "/projects/7"; the token paths append to this.
std::string ProjectPath(int64_t id) { return "/projects/" + std::to_string(id); }

}  // namespace

base::Result<std::vector<AccountProject>> Client::AccountProjectList(const base::Context& ctx,
                                                                     const std::string& label) {
  std::map<std::string, std::vector<std::string>> query;
  // An empty label sends no query at all. A non-empty one is escaped when the URL is built, so
  // "web tier" becomes ?label=web+tier.
  if (!label.empty()) query["label"] = {label};
  return ops::Read<std::vector<AccountProject>>(ctx, *loop_, Get(*api_, "/projects", std::move(query)));
}

base::Result<AccountProject> Client::AccountProjectGet(const base::Context& ctx, int64_t id) {
  return ops::Read<AccountProject>(ctx, *loop_, Get(*api_, ProjectPath(id)));
}

base::Result<AccountProject> Client::AccountProjectCreate(const base::Context& ctx, const std::string& name,
                                                          const std::optional<std::vector<std::string>>& labels) {
  auto env =
      ops::WriteEnvelope<AccountProject>(ctx, *loop_, Send(*api_, "POST", "/projects", ProjectBody(name, labels)));
  if (!env.ok()) return env.error();
  // This check runs on the final answer, after the loop's retries. A success status without an id
  // becomes a plain error that carries the status and request ID, not an API error.
  if (env->Data.ID <= 0) {
    return base::Error::New("the platform answered " + std::to_string(env->Status) +
                            " to the project order without a project id (request ID " + env->RequestID + ")");
  }
  return std::move(env->Data);
}

base::Result<AccountProject> Client::AccountProjectUpdate(const base::Context& ctx, int64_t id,
                                                          const std::optional<std::string>& name,
                                                          const std::optional<std::vector<std::string>>& labels) {
  // Update uses ops::Write, which returns only the decoded data, so no id check is made here.
  return ops::Write<AccountProject>(ctx, *loop_, Send(*api_, "PATCH", ProjectPath(id), ProjectBody(name, labels)));
}

base::Error Client::AccountProjectDelete(const base::Context& ctx, int64_t id) {
  // WriteOnly returns only the error; the body of a successful answer is not decoded.
  return ops::WriteOnly(ctx, *loop_, Send(*api_, "DELETE", ProjectPath(id), std::nullopt));
}

base::Result<std::vector<ProjectToken>> Client::ProjectTokenList(const base::Context& ctx, int64_t project) {
  return ops::Read<std::vector<ProjectToken>>(ctx, *loop_, Get(*api_, ProjectPath(project) + "/tokens"));
}

base::Result<ProjectToken> Client::ProjectTokenCreate(const base::Context& ctx, int64_t project,
                                                      const std::string& name, const std::string& scope,
                                                      std::optional<int64_t> expiresInDays) {
  auto env = ops::WriteEnvelope<ProjectToken>(
      ctx, *loop_, Send(*api_, "POST", ProjectPath(project) + "/tokens", ProjectTokenBody(name, scope, expiresInDays)));
  if (!env.ok()) return env.error();
  // Both the id and the secret must be present. A key answer that lacks its secret fails the same
  // way as one without an id.
  if (env->Data.ID <= 0 || env->Data.Secret.empty()) {
    return base::Error::New("the platform answered " + std::to_string(env->Status) +
                            " to the key issue without the key id or its secret (request ID " + env->RequestID + ")");
  }
  return std::move(env->Data);
}

base::Error Client::ProjectTokenRevoke(const base::Context& ctx, int64_t project, int64_t token) {
  // Revocation is a DELETE on /projects/{project}/tokens/{token} with no body.
  return ops::WriteOnly(ctx, *loop_,
                        Send(*api_, "DELETE", ProjectPath(project) + "/tokens/" + std::to_string(token), std::nullopt));
}

}  // namespace klclient
