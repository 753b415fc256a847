#include "internal/provider/planmod.h"

#include "internal/provider/adopted_mark.h"
#include "internal/provider/client_base.h"
#include "internal/provider/unicode.h"

namespace provider {

bool adopted(bool priorStateNull, bool planNull, bool priorValueNull, const framework::PrivateState* priv) {
  return !priorStateNull && !planNull && priorValueNull && isAdopted(priv);
}

std::string replaceUnlessAdopted::Description() const {
  return "a change recreates the server; a value appearing on an imported server does not count as a change";
}

void replaceUnlessAdopted::Modify(const framework::PlanModifierRequest& req,
                                  framework::PlanModifierResponse& resp) const {
  if (adopted(req.state.IsNull(), req.plan.IsNull(), req.state_value.IsNull(), req.private_state)) return;
  if (req.plan_value.IsNull()) return;
  if (req.state.IsNull() || req.plan.IsNull()) return;
  // Exact equality: null, unknown and known states must match, sets compare
  // as sets, lists in order, objects attribute by attribute.
  if (!req.plan_value.Equals(req.state_value)) resp.requires_replace = true;
}

namespace {
const std::shared_ptr<const framework::PlanModifier>& sharedReplaceUnlessAdopted() {
  static const std::shared_ptr<const framework::PlanModifier> m = std::make_shared<replaceUnlessAdopted>();
  return m;
}
}  // namespace

std::shared_ptr<const framework::PlanModifier> replaceUnlessAdoptedBool() { return sharedReplaceUnlessAdopted(); }
std::shared_ptr<const framework::PlanModifier> replaceUnlessAdoptedInt64() { return sharedReplaceUnlessAdopted(); }
std::shared_ptr<const framework::PlanModifier> replaceUnlessAdoptedString() { return sharedReplaceUnlessAdopted(); }
std::shared_ptr<const framework::PlanModifier> replaceUnlessAdoptedSet() { return sharedReplaceUnlessAdopted(); }
std::shared_ptr<const framework::PlanModifier> replaceUnlessAdoptedList() { return sharedReplaceUnlessAdopted(); }
std::shared_ptr<const framework::PlanModifier> replaceUnlessAdoptedObject() { return sharedReplaceUnlessAdopted(); }

std::string replaceIfTrimmedDiffers::Description() const {
  return "a change recreates the resource; leading and trailing whitespace does not count as a change";
}

void replaceIfTrimmedDiffers::Modify(const framework::PlanModifierRequest& req,
                                     framework::PlanModifierResponse& resp) const {
  if (req.state.IsNull() || req.plan.IsNull()) return;
  if (!req.plan_value.IsKnown() || req.state_value.IsNull() || req.state_value.IsUnknown()) return;
  if (TrimSpace(req.plan_value.AsString()) != TrimSpace(req.state_value.AsString())) resp.requires_replace = true;
}

std::shared_ptr<const framework::PlanModifier> replaceIfTrimmedDiffersModifier() {
  static const std::shared_ptr<const framework::PlanModifier> m = std::make_shared<replaceIfTrimmedDiffers>();
  return m;
}

std::string sizeUseStateForUnknown::Description() const {
  return "keeps the size from state while the package that defines it stays the same";
}

namespace {

// What an attribute will be planned as once its own modifiers have run, told
// from the configuration: a configured value stays as configured (an unknown
// one stays unknown); an unconfigured one keeps its prior value, as the
// modifiers of gpu_package and plan_id make it. The plan handed to a modifier
// cannot tell this: it is the plan from before any modifier ran, where every
// unconfigured Optional+Computed attribute is unknown on an update.
framework::Value settledByConfig(const framework::Value& configured, const framework::Value& prior) {
  return configured.IsNull() ? prior : configured;
}

}  // namespace

void sizeUseStateForUnknown::Modify(const framework::PlanModifierRequest& req,
                                    framework::PlanModifierResponse& resp) const {
  if (req.state.IsNull() || req.plan.IsNull() || !req.plan_value.IsUnknown()) return;
  if (req.config_value.IsUnknown()) return;
  const framework::Value priorPackage = req.state.Attr("gpu_package");
  const framework::Value priorPlan = req.state.Attr("plan_id");
  const framework::Value package = settledByConfig(req.config.Attr("gpu_package"), priorPackage);
  const framework::Value plan = settledByConfig(req.config.Attr("plan_id"), priorPlan);
  if (package.IsUnknown() || !package.Equals(priorPackage)) return;
  if (plan.IsUnknown() || !plan.Equals(priorPlan)) return;
  resp.plan_value = req.state_value;
}

std::shared_ptr<const framework::PlanModifier> sizeUseStateForUnknownModifier() {
  static const std::shared_ptr<const framework::PlanModifier> m = std::make_shared<sizeUseStateForUnknown>();
  return m;
}

}  // namespace provider
