// A provider on a scripted HTTP sender for the tests of resources and data
// sources: every call goes through the framework's engine, as Terraform's
// calls do, and every request the client sends is recorded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/testing.h"
#include "internal/klclient/testing/fake_doer.h"
#include "internal/provider/kalvora_provider.h"
#include "tfplugin/framework/engine.h"

namespace provider::testing {

namespace fw = framework;
using klclient::testing::Reply;

// Wires a real provider to a FakeDoer, a FakeClock and a FixedRandom through client options, and
// drives it only through fw::Engine. Tests queue replies on doer and inspect the requests it
// recorded.
class ProviderHarness {
 public:
  ProviderHarness()
      : doer(std::make_shared<klclient::testing::FakeDoer>()),
        clock(std::make_shared<base::testing::FakeClock>()),
        engine(std::make_shared<kalvoraProvider>(
            "0.11.0",
            std::vector<klclient::Option>{klclient::WithHTTPDoer(doer), klclient::WithClock(clock),
                                          klclient::WithRandom(std::make_shared<base::testing::FixedRandom>())})) {
    // The schemas are requested before configure or any other engine call the helpers make.
    engine.Schemas();
  }

  // The provider block; token and endpoint default to a working setting.
  fw::Value providerConfig(fw::Value token = fw::Value::String("kvtk-test"),
                           fw::Value endpoint = fw::Value::String("http://fake.invalid/v1"),
                           fw::Value project = fw::Value::Null(fw::Type::Number())) {
    // All three attributes are set explicitly. The project default is a null of number type rather
    // than an absent key, so the object matches the provider schema's type.
    return fw::Value::Object(
        engine.Schemas().provider->ValueType(),
        {{"token", std::move(token)}, {"endpoint", std::move(endpoint)}, {"project_id", std::move(project)}});
  }
  fw::Diagnostics configure() {
    // Always uses providerConfig's defaults. A test that needs other values calls the engine with
    // its own object.
    return engine.ConfigureProvider(base::Context::Background(), "1.12.6", providerConfig());
  }

  fw::Type resourceType(const std::string& type) { return engine.ResourceSchema(type)->ValueType(); }
  fw::Type dataSourceType(const std::string& type) { return engine.DataSourceSchema(type)->ValueType(); }

  // An object of the schema's type from the given attributes (others null).
  fw::Value resourceObject(const std::string& type, std::map<std::string, fw::Value> attrs) {
    return fw::Value::Object(resourceType(type), std::move(attrs));
  }
  fw::Value dataSourceObject(const std::string& type, std::map<std::string, fw::Value> attrs) {
    return fw::Value::Object(dataSourceType(type), std::move(attrs));
  }

  // What core proposes: the configuration, with Computed attributes that the
  // configuration leaves null taken from the prior state.
  fw::Value proposed(const std::string& type, const fw::Value& config, const fw::Value& prior) {
    const auto schema = engine.ResourceSchema(type);
    std::map<std::string, fw::Value> out;
    for (const auto& [name, attr] : schema->block.attributes) {
      fw::Value v = config.Attr(name);
      // Only a computed attribute that the configuration leaves null takes its prior value. A null
      // prior, as on a create, leaves the configuration unchanged.
      if (attr.computed && v.IsNull() && !prior.IsNull()) v = prior.Attr(name);
      out[name] = v;
    }
    return fw::Value::Object(schema->ValueType(), out);
  }

  fw::PlanOutput plan(const std::string& type, const fw::Value& prior, const fw::Value& config,
                      const std::string& priorPrivate = "") {
    fw::PlanInput in;
    in.type_name = type;
    // Null prior or config values are replaced by nulls of the resource's own type, so the engine
    // always gets typed values. A null config plans a destroy, with a null proposed state.
    in.prior_state = prior.IsNull() ? fw::Value::Null(resourceType(type)) : prior;
    in.config = config.IsNull() ? fw::Value::Null(resourceType(type)) : config;
    in.proposed_new_state = config.IsNull() ? fw::Value::Null(resourceType(type)) : proposed(type, config, prior);
    in.prior_private = priorPrivate;
    // Plans allow write-only attributes, so resources that declare them can be planned here.
    in.capabilities.write_only_attributes_allowed = true;
    return engine.PlanResourceChange(base::Context::Background(), in);
  }

  fw::ApplyOutput apply(const std::string& type, const fw::Value& prior, const fw::PlanOutput& planned,
                        const fw::Value& config, const base::Context& ctx = base::Context::Background()) {
    fw::ApplyInput in;
    in.type_name = type;
    in.prior_state = prior.IsNull() ? fw::Value::Null(resourceType(type)) : prior;
    // The planned state and private data come from a plan output, so a test plans first and hands
    // that result in.
    in.planned_state = planned.planned_state;
    in.config = config.IsNull() ? fw::Value::Null(resourceType(type)) : config;
    in.planned_private = planned.planned_private;
    return engine.ApplyResourceChange(ctx, in);
  }

  fw::ReadOutput read(const std::string& type, const fw::Value& state, const std::string& priv = "") {
    fw::ReadInput in;
    in.type_name = type;
    in.current_state = state;
    in.private_state = priv;
    return engine.ReadResource(base::Context::Background(), in);
  }

  fw::DataReadOutput readData(const std::string& type, std::map<std::string, fw::Value> config) {
    // Attributes the map does not name are null in the configuration object.
    return engine.ReadDataSource(base::Context::Background(), type, dataSourceObject(type, std::move(config)));
  }

  std::shared_ptr<klclient::testing::FakeDoer> doer;
  std::shared_ptr<base::testing::FakeClock> clock;
  fw::Engine engine;
};

// "data" envelope around a JSON text.
inline std::string data(const std::string& json) { return "{\"data\":" + json + "}"; }

// The error summaries of a diagnostics list, in order.
inline std::vector<std::string> errorSummaries(const fw::Diagnostics& d) {
  std::vector<std::string> out;
  // Warnings are skipped, and summaries keep the order of the diagnostics list.
  for (const auto& x : d) {
    if (x.severity == fw::Severity::kError) out.push_back(x.summary);
  }
  return out;
}

// Returns the first diagnostic of any severity with that summary, or nullptr. The pointer points
// into d, so d must outlive it.
inline const fw::Diagnostic* find(const fw::Diagnostics& d, const std::string& summary) {
  for (const auto& x : d) {
    if (x.summary == summary) return &x;
  }
  return nullptr;
}

}  // namespace provider::testing
