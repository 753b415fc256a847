/*
 * Implements the provider's own plugin methods. It names itself and declares the provider block
 * (token, endpoint, project_id) with the text users see. In Configure it turns that block plus the
 * process environment into one API client. Configure decodes the block into providerModel and
 * turns each attribute into a three-state configured value. ResolveProviderConfig then merges
 * these with the environment and either names a problem attribute or returns endpoint, token and
 * project, and only after that is the client built. Resources and DataSources return fixed factory
 * lists, and New turns a version string into a factory of fresh providers.
 */
#include "internal/provider/kalvora_provider.h"

#include "internal/klclient/client.h"
#include "internal/provider/client_base.h"
#include "internal/provider/disk_resource.h"
#include "internal/provider/image_data_source.h"
#include "internal/provider/images_data_source.h"
#include "internal/provider/ip_resource.h"
#include "internal/provider/network_interface_resource.h"
#include "internal/provider/network_resource.h"
#include "internal/provider/object_storage_access_key_resource.h"
#include "internal/provider/object_storage_bucket_resource.h"
#include "internal/provider/object_storage_data_source.h"
#include "internal/provider/object_storage_reservation_resource.h"
#include "internal/provider/object_storage_service_account_resource.h"
#include "internal/provider/patterns.h"
#include "internal/provider/project_backup_policy_resource.h"
#include "internal/provider/project_resource.h"
#include "internal/provider/project_token_resource.h"
#include "internal/provider/projects_data_source.h"
#include "internal/provider/provider_config.h"
#include "internal/provider/router_firewall_rule_resource.h"
#include "internal/provider/router_openvpn_resource.h"
#include "internal/provider/router_port_forward_resource.h"
#include "internal/provider/router_wireguard_resource.h"
#include "internal/provider/server_backup_policy_resource.h"
#include "internal/provider/server_firewall_resource.h"
#include "internal/provider/server_resource.h"
#include "internal/provider/server_type_data_source.h"
#include "internal/provider/server_type_hosts_data_source.h"
#include "internal/provider/server_type_pricing_data_source.h"
#include "internal/provider/server_types_data_source.h"
#include "internal/provider/ssh_key_resource.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

// Builds the user agent from the fixed product name, a slash and the version exactly as given:
// "0.11.0" gives "terraform-provider-kalvora/0.11.0", the value the tests expect on every request.
std::string userAgent(const std::string& version) { return "terraform-provider-kalvora/" + version; }

void kalvoraProvider::Metadata(fw::ProviderMetadataResponse& resp) {
  resp.type_name = "kalvora";
  // Reports the version the provider was constructed with, the same string Configure puts into the
  // user agent.
  resp.version = version;
}

void kalvoraProvider::Schema(fw::ProviderSchemaResponse& resp) {
  auto& s = resp.schema.block;
  s.description =
      "Manages the kalvora platform's infrastructure through the public API (base path `/v1`). The token is issued "
      "in the client area, section API tokens. A project key belongs to one project, so several projects mean "
      "several tokens and several provider configurations; an object storage project is one of them, and its "
      "resources (`kalvora_object_storage_*`) take a provider configuration with an alias and its own `token`, "
      "since the `KALVORA_TOKEN` variable is shared by every configuration. An account key works in every Virtual "
      "Data Center project of the account, manages the projects and their keys (`kalvora_project`, "
      "`kalvora_project_token`, `kalvora_projects`) and inside a project needs the project named with "
      "`project_id`, again one provider configuration per project with an alias.";
  // The markdown description reuses the plain text unchanged, so the two never drift apart.
  s.markdown_description = s.description;
  const std::string token =
      "The public API token (it begins with the platform's fixed four-character product prefix). Taken from "
      "`KALVORA_TOKEN` when not set here. Creating and changing needs a token with the read and write access "
      "level; a read-only token answers `insufficient_scope`.";
  // Optional because the token may come from the environment instead; Sensitive keeps its value
  // hidden in plan and apply output.
  s.attributes["token"] = described(fw::StringAttribute().Optional().Sensitive(), token);
  const std::string endpoint =
      "The API address; defaults to the public API endpoint with base path `/v1`. Environment variable "
      "`KALVORA_ENDPOINT`. Changed only for testing.";
  s.attributes["endpoint"] = described(fw::StringAttribute().Optional(), endpoint);
  const std::string project =
      "The Virtual Data Center project an account key works in: every request inside a project carries it in the "
      "`Kalvora-Project` header. Taken from `KALVORA_PROJECT_ID` when not set here. Without it an account key "
      "manages only the projects and their keys; servers, networks and the other project resources answer "
      "`project_required`; the ids are listed by the data source `kalvora_projects`. A project key needs no "
      "`project_id`; if set, it must be the key's own project, otherwise every request answers `project_mismatch`. "
      "The value must be known when the plan starts: a project created by `kalvora_project` in the same run cannot "
      "feed it; create the project first (a targeted apply of that project) or keep projects in a configuration of "
      "their own and pass the id in; several projects in one configuration need one provider configuration per "
      "project, each with an alias.";
  // AtLeast(1) rejects zero and negative ids written in the configuration, before Configure runs.
  // A value taken from KALVORA_PROJECT_ID does not pass through this validator, so the resolver
  // reports problems with it on the same attribute path.
  s.attributes["project_id"] =
      described(fw::Int64Attribute().Optional(), project).Validators({fw::int64validator::AtLeast(1)});
}

namespace {

// Maps a framework scalar to the three states the resolver distinguishes. Unknown is tested before
// null, so an attribute whose value is not known yet is never mistaken for one that is simply not
// set; only a known value carries `known`.
template <class T>
ConfiguredValue<T> configuredAs(const fw::types::Scalar<T>& v, const T& known) {
  if (v.IsUnknown()) return ConfiguredValue<T>::Unknown();
  if (v.IsNull()) return ConfiguredValue<T>::Null();
  return ConfiguredValue<T>::Of(known);
}
ConfiguredValue<std::string> configured(const fw::types::String& v) { return configuredAs(v, v.ValueString()); }
ConfiguredValue<int64_t> configured(const fw::types::Int64& v) { return configuredAs(v, v.ValueInt64()); }

}  // namespace

void kalvoraProvider::Configure(const base::Context&, const fw::ProviderConfigureRequest& req,
                                fw::ProviderConfigureResponse& resp) {
  providerModel m;
  // Decodes the provider block; any decoding error returns before the environment is consulted or
  // a client is built.
  req.config.Get(m, resp.diagnostics);
  if (resp.diagnostics.HasError()) return;

  const ProviderConfigInput in{configured(m.Token), configured(m.Endpoint), configured(m.ProjectID)};
  // ProcessEnv is the environment source, so tests steer the fallbacks with setenv and unsetenv.
  const auto resolved = ResolveProviderConfig(in, ProcessEnv);
  // The resolver yields either a problem or a resolved configuration. A problem is reported on the
  // attribute it names, so an absent token appears under "token" and a bad project under
  // "project_id".
  if (const auto* p = std::get_if<ProviderConfigProblem>(&resolved)) {
    resp.diagnostics.AddAttributeError(fw::Path::Root(p->attribute), p->summary, p->detail);
    return;
  }
  const auto& cfg = std::get<ResolvedProviderConfig>(resolved);
  // The project option always comes first and test options are appended after it. With no project
  // resolved, the request carries no Kalvora-Project header at all, as the second case of the
  // header test checks.
  std::vector<klclient::Option> opts{klclient::WithProject(cfg.project)};
  opts.insert(opts.end(), clientOptions_.begin(), clientOptions_.end());
  // Endpoint and token come from the resolver and the user agent from this provider's version. A
  // failure is a block-wide error with no attribute path.
  auto client = klclient::New(cfg.endpoint, cfg.token, userAgent(version), std::move(opts));
  if (!client.ok()) {
    resp.diagnostics.AddError("Could not build the API client", client.error().Message());
    return;
  }
  // Resources and data sources receive client pointers built from the same client, so every type
  // works against one endpoint, token and project.
  resp.resource_data = ClientPtr(*client);
  resp.data_source_data = ClientPtr(*client);
}

std::vector<fw::ResourceFactory> kalvoraProvider::Resources() {
  // One fixed order: the server and what attaches to it, networks and the
  // router, object storage, then the account-level projects.
  return {
      NewServerResource,
      NewSSHKeyResource,
      NewIPResource,
      NewNetworkResource,
      NewDiskResource,
      NewFirewallResource,
      NewNicResource,
      NewBackupPolicyResource,
      NewProjectBackupResource,
      NewRouterRuleResource,
      NewRouterForwardResource,
      NewRouterWireguardResource,
      NewRouterWireguardDeviceResource,
      NewRouterOpenvpnResource,
      NewRouterOpenvpnDeviceResource,
      NewBucketResource,
      NewAccessKeyResource,
      NewServiceAccountResource,
      NewReservationResource,
      NewProjectResource,
      NewProjectTokenResource,
  };
}

// Eight data source factories in a fixed order; the provider test checks both the order and the
// type names.
std::vector<fw::DataSourceFactory> kalvoraProvider::DataSources() {
  return {
      NewServerTypeDataSource, NewServerTypesDataSource,     NewImageDataSource,         NewImagesDataSource,
      NewPricingDataSource,    NewServerTypeHostsDataSource, NewObjectStorageDataSource, NewProjectsDataSource,
  };
}

// The version is moved into the lambda. Each call of the returned function makes a new provider
// built with no client options, so only tests that use the two-argument constructor inject a
// sender or clock.
std::function<std::shared_ptr<fw::Provider>()> New(std::string version) {
  return [version = std::move(version)]() -> std::shared_ptr<fw::Provider> {
    return std::make_shared<kalvoraProvider>(version);
  };
}

}  // namespace provider
