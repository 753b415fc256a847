// Account projects and their keys: the account-level endpoints under
// /projects, reached with hand-built requests (rawCall).
#include "internal/klclient/envelope.h"

namespace klclient {
namespace {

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

SendFn Read(Client& c, std::string path, std::map<std::string, std::vector<std::string>> query = {}) {
  return [&c, path = std::move(path), query = std::move(query)](const base::Context& ctx, klapi::HttpResponse* r) {
    return c.rawCall(ctx, "GET", path, &query, std::nullopt, std::nullopt, r);
  };
}

KeyedSendFn Write(Client& c, std::string method, std::string path, std::optional<std::string> body) {
  return [&c, method = std::move(method), path = std::move(path), body = std::move(body)](
             const base::Context& ctx, const std::optional<std::string>& key, klapi::HttpResponse* r) {
    return c.rawCall(ctx, method, path, nullptr, body, key, r);
  };
}

std::string ProjectPath(int64_t id) { return "/projects/" + std::to_string(id); }

}  // namespace

std::pair<std::vector<AccountProject>, base::Error> Client::AccountProjectList(const base::Context& ctx,
                                                                               const std::string& label) {
  std::map<std::string, std::vector<std::string>> query;
  if (!label.empty()) query["label"] = {label};
  return dataOf(readInto<std::vector<AccountProject>>(ctx, *this, Read(*this, "/projects", std::move(query))));
}

std::pair<AccountProject, base::Error> Client::AccountProjectGet(const base::Context& ctx, int64_t id) {
  return dataOf(readInto<AccountProject>(ctx, *this, Read(*this, ProjectPath(id))));
}

std::pair<AccountProject, base::Error> Client::AccountProjectCreate(
    const base::Context& ctx, const std::string& name, const std::optional<std::vector<std::string>>& labels) {
  auto r = writeInto<AccountProject>(ctx, *this, Write(*this, "POST", "/projects", ProjectBody(name, labels)));
  if (!r.second.ok()) return {AccountProject{}, r.second};
  if (r.first->Data.ID <= 0) {
    return {AccountProject{}, base::Error::New("the platform answered " + std::to_string(r.first->Status) +
                                               " to the project order without a project id (request ID " +
                                               r.first->RequestID + ")")};
  }
  return {std::move(r.first->Data), base::Error()};
}

std::pair<AccountProject, base::Error> Client::AccountProjectUpdate(
    const base::Context& ctx, int64_t id, const std::optional<std::string>& name,
    const std::optional<std::vector<std::string>>& labels) {
  return dataOf(writeInto<AccountProject>(ctx, *this, Write(*this, "PATCH", ProjectPath(id), ProjectBody(name, labels))));
}

base::Error Client::AccountProjectDelete(const base::Context& ctx, int64_t id) {
  return write(ctx, Write(*this, "DELETE", ProjectPath(id), std::nullopt)).err;
}

std::pair<std::vector<ProjectToken>, base::Error> Client::ProjectTokenList(const base::Context& ctx, int64_t project) {
  return dataOf(readInto<std::vector<ProjectToken>>(ctx, *this, Read(*this, ProjectPath(project) + "/tokens")));
}

std::pair<ProjectToken, base::Error> Client::ProjectTokenCreate(const base::Context& ctx, int64_t project,
                                                                const std::string& name, const std::string& scope,
                                                                std::optional<int64_t> expiresInDays) {
  auto r = writeInto<ProjectToken>(
      ctx, *this, Write(*this, "POST", ProjectPath(project) + "/tokens", ProjectTokenBody(name, scope, expiresInDays)));
  if (!r.second.ok()) return {ProjectToken{}, r.second};
  if (r.first->Data.ID <= 0 || r.first->Data.Secret.empty()) {
    return {ProjectToken{}, base::Error::New("the platform answered " + std::to_string(r.first->Status) +
                                             " to the key issue without the key id or its secret (request ID " +
                                             r.first->RequestID + ")")};
  }
  return {std::move(r.first->Data), base::Error()};
}

base::Error Client::ProjectTokenRevoke(const base::Context& ctx, int64_t project, int64_t token) {
  return write(ctx, Write(*this, "DELETE", ProjectPath(project) + "/tokens/" + std::to_string(token), std::nullopt))
      .err;
}

}  // namespace klclient
