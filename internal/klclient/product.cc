// Hints for two configuration mistakes whose error codes alone do not tell
// the user what to change: a token of the wrong product, and the wrong kind
// of key. They run on the final error of a call only, product first.
#include "internal/klclient/client.h"
#include "internal/klclient/editor.h"

namespace klclient {
namespace {

bool EndsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<std::string> Client::projectProduct(const base::Context& ctx) {
  // Held during the lookup: concurrent final errors wait for the one lookup
  // and then read its result.
  std::lock_guard<std::mutex> lock(product_.mu);
  if (product_.known) return product_.value;
  auto project = ProjectGet(ctx);
  if (project.ok()) {
    product_.known = true;
    product_.value = project->Product;
    return project->Product;
  }
  if (auto e = AsAPIError(project.error());
      e && (e->Status == 400 || e->Status == 401 || e->Status == 403 || e->Status == 404)) {
    product_.known = true;  // a definite refusal: no later call asks again
    product_.value.clear();
  }
  return std::nullopt;
}

void Client::explainProduct(const base::Context& ctx, const std::string& url, APIError& e) {
  if (e.Status != 404 || e.Code != "not_found" || url.empty()) return;
  std::string full;
  if (!urlPath(url, &full)) return;
  // The token's own project, which also keeps the lookup from running inside
  // itself, and the account-level calls.
  if (EndsWith(full, "/project") || isAccountPath(stamp_.relativePath(url))) return;
  const std::optional<std::string> found = projectProduct(ctx);
  if (!found || found->empty()) return;
  const std::string& product = *found;
  if (full.find("/object-storage") != std::string::npos) {
    if (product == "s3") return;
    e.ProductHint = "The token in this provider configuration belongs to a project of product \"" + product +
                    "\", not to an object storage project. Object storage resources need the token of the object "
                    "storage "
                    "project: add a second provider configuration with an alias and its own token, and set "
                    "provider = kalvora.<alias> on these resources. The KALVORA_TOKEN environment variable is shared "
                    "by every configuration, so the second one needs the token written in its token field.";
    return;
  }
  if (product == "s3") {
    e.ProductHint =
        "The token in this provider configuration belongs to an object storage project. Servers, networks, "
        "addresses and the other Virtual Data Center resources need the token of a VDC project: give them a "
        "provider configuration of their own, with an alias and that token in its token field.";
  }
}

void Client::explainKey(const std::string& url, APIError& e) const {
  if (e.Status != 400 && e.Status != 403) return;
  if (e.Code == "project_mismatch") {
    if (url.empty() || isAccountPath(stamp_.relativePath(url))) return;
    e.Hint =
        "project_id of this provider configuration names another project than the one this project key belongs "
        "to. A project key needs no project_id: remove it, or use an account key.";
  } else if (e.Code == "project_required") {
    e.Hint =
        "The token of this provider configuration is an account key: it works in any Virtual Data Center project "
        "of the account and needs the project named. Set project_id in the provider configuration (or the "
        "KALVORA_PROJECT_ID environment variable); the data source kalvora_projects lists the ids.";
  } else if (e.Code == "account_key_required") {
    e.Hint =
        "Projects and their keys (kalvora_project, kalvora_project_token, kalvora_projects) are managed with an "
        "account key, issued in the client area (API tokens, Account keys). The token of this provider "
        "configuration is a key of one project.";
  }
}

}  // namespace klclient
