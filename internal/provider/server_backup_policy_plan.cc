// The schedule plan modifiers of kalvora_server_backup_policy. They run after
// the prior value has been kept for an unknown plan value, and turn a planned
// value unknown again where the platform is the one that decides it on apply:
// a schedule it creates itself, or hour and minute that follow the first of
// the times (and the reverse).
#include <string>

#include "internal/provider/server_backup_policy_resource.h"
#include "tfplugin/framework/data.h"

namespace provider {

namespace fw = framework;

namespace {

const char* const kAppearsDescription = "unknown when the platform is the one creating the schedule";
const char* const kTimesChangeDescription = "unknown when times change: hour and minute are the first of the times";
const char* const kFirstTimeDescription = "unknown when hour or minute change: they are the first of the times";

class scheduleAppears final : public fw::PlanModifier {
 public:
  scheduleAppears(std::string attr, fw::Type unknownType) : attr_(std::move(attr)), type_(std::move(unknownType)) {}
  std::string Description() const override { return kAppearsDescription; }
  void Modify(const fw::PlanModifierRequest& req, fw::PlanModifierResponse& resp) const override {
    if (scheduleMayAppear(req.config_value.IsNull(), req.plan, req.state, attr_)) {
      resp.plan_value = fw::Value::Unknown(type_);
    }
  }

 private:
  std::string attr_;
  fw::Type type_;
};

// On hour and minute: the configured times changed, so the first of them,
// which these two describe, may have changed as well.
class timesChange final : public fw::PlanModifier {
 public:
  std::string Description() const override { return kTimesChangeDescription; }
  void Modify(const fw::PlanModifierRequest& req, fw::PlanModifierResponse& resp) const override {
    if (!req.config_value.IsNull() || req.state.IsNull()) return;
    const fw::Value configured = req.config.Attr("times");
    if (configured.IsNull() || !configured.type().IsCollection()) return;
    const fw::Value prior = req.state.Attr("times");
    if (!prior.IsNull() && !prior.type().IsCollection()) return;
    if (configured.IsUnknown() || !configured.Equals(prior)) resp.plan_value = fw::Value::Unknown(fw::Type::Number());
  }
};

// On times: a configured hour or minute changed, so the first time changes.
class firstTimeChanges final : public fw::PlanModifier {
 public:
  std::string Description() const override { return kFirstTimeDescription; }
  void Modify(const fw::PlanModifierRequest& req, fw::PlanModifierResponse& resp) const override {
    if (!req.config_value.IsNull() || req.state.IsNull()) return;
    for (const char* attr : {"hour", "minute"}) {
      std::string err;
      fw::types::Int64 configured, prior;
      if (!fw::ToTyped(req.config.Attr(attr), &configured, &err) || configured.IsNull()) continue;
      if (!fw::ToTyped(req.state.Attr(attr), &prior, &err)) continue;
      const bool changed = configured.IsUnknown() || prior.IsNull() != configured.IsNull() ||
                           (prior.IsKnown() && configured.ValueInt64() != prior.ValueInt64());
      if (changed) {
        resp.plan_value = fw::Value::Unknown(fw::Type::Set(fw::Type::String()));
        return;
      }
    }
  }
};

}  // namespace

bool scheduleMayAppear(bool configNull, const fw::Value& plan, const fw::Value& state, const std::string& attr) {
  if (!configNull) return false;
  std::string err;
  fw::types::Bool enabled;
  if (plan.IsNull() || !fw::ToTyped(plan.Attr("enabled"), &enabled, &err)) return false;
  if (!enabled.IsKnown() || !enabled.ValueBool()) return false;
  if (state.IsNull()) return true;
  return state.Attr(attr).IsNull();
}

std::shared_ptr<const fw::PlanModifier> unknownIfScheduleAppearsSet(std::string attr) {
  return std::make_shared<scheduleAppears>(std::move(attr), fw::Type::Set(fw::Type::String()));
}
std::shared_ptr<const fw::PlanModifier> unknownIfScheduleAppearsInt64(std::string attr) {
  return std::make_shared<scheduleAppears>(std::move(attr), fw::Type::Number());
}
std::shared_ptr<const fw::PlanModifier> unknownIfTimesChange() { return std::make_shared<timesChange>(); }
std::shared_ptr<const fw::PlanModifier> unknownIfFirstTimeChanges() { return std::make_shared<firstTimeChanges>(); }

}  // namespace provider
