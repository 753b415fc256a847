/*
 * Builds the standard plan modifiers, each a FuncModifier wrapping a lambda that reads a
 * PlanModifierRequest and writes the PlanModifierResponse. The replacement variants share
 * ReplaceCandidate, which rules out create, destroy and unchanged values before any check of their
 * own. The UseStateForUnknown variants copy the prior value into an unknown plan unless the
 * configured value is itself unknown. Modifiers are held through shared pointers to const with a
 * const Modify, so one instance can be attached to many attributes.
 */
#include "tfplugin/framework/planmodifiers.h"

namespace framework::planmodifier {

namespace {

class FuncModifier final : public PlanModifier {
 public:
  FuncModifier(std::string d, std::function<void(const PlanModifierRequest&, PlanModifierResponse&)> fn)
      : description_(std::move(d)), fn_(std::move(fn)) {}
  std::string Description() const override { return description_; }
  void Modify(const PlanModifierRequest& req, PlanModifierResponse& resp) const override { fn_(req, resp); }

 private:
  std::string description_;
  std::function<void(const PlanModifierRequest&, PlanModifierResponse&)> fn_;
};

// The three exits every RequiresReplace variant shares: create, destroy and
// an unchanged value.
bool ReplaceCandidate(const PlanModifierRequest& req) {
  // Example: prior "z1" against plan "z2" gives true. An unknown plan against a known prior also
  // differs, which is why a Computed id turned unknown is a candidate.
  if (req.state.IsNull() || req.plan.IsNull()) return false;
  return !req.plan_value.Equals(req.state_value);
}

}  // namespace

PlanModifierPtr Func(std::string description,
                     std::function<void(const PlanModifierRequest&, PlanModifierResponse&)> fn) {
  return std::make_shared<FuncModifier>(std::move(description), std::move(fn));
}

PlanModifierPtr RequiresReplace() {
  return Func("If the value of this attribute changes, Terraform will destroy and recreate the resource.",
              [](const PlanModifierRequest& req, PlanModifierResponse& resp) {
                if (ReplaceCandidate(req)) resp.requires_replace = true;
              });
}

PlanModifierPtr RequiresReplaceIf(std::function<void(const PlanModifierRequest&, RequiresReplaceIfResponse&)> decide,
                                  std::string description, std::string) {
  return Func(std::move(description), [decide](const PlanModifierRequest& req, PlanModifierResponse& resp) {
    if (!ReplaceCandidate(req)) return;
    RequiresReplaceIfResponse r;
    decide(req, r);
    resp.diagnostics.Append(r.diagnostics);
    // This assigns rather than only setting true, so the response carries decide's answer either
    // way.
    resp.requires_replace = r.requires_replace;
  });
}

PlanModifierPtr RequiresReplaceIfConfigured() {
  return Func(
      "If the value of this attribute is configured and changes, Terraform will destroy and recreate the resource.",
      [](const PlanModifierRequest& req, PlanModifierResponse& resp) {
        // A null configured value skips replacement even when the planned value differs.
        if (!ReplaceCandidate(req) || req.config_value.IsNull()) return;
        resp.requires_replace = true;
      });
}

PlanModifierPtr UseStateForUnknown() {
  return Func("Once set, the value of this attribute in state will not change.",
              [](const PlanModifierRequest& req, PlanModifierResponse& resp) {
                if (req.state.IsNull()) return;
                // Only an unknown plan is replaced, and only when the configuration is not itself
                // unknown. A null prior value is copied too.
                if (!req.plan_value.IsUnknown() || req.config_value.IsUnknown()) return;
                resp.plan_value = req.state_value;
              });
}

PlanModifierPtr UseNonNullStateForUnknown() {
  return Func("Once set, the value of this attribute in state will not change.",
              [](const PlanModifierRequest& req, PlanModifierResponse& resp) {
                // This checks the prior attribute value instead of the whole prior state, so a
                // null prior value leaves the plan unknown.
                if (req.state_value.IsNull()) return;
                if (!req.plan_value.IsUnknown() || req.config_value.IsUnknown()) return;
                resp.plan_value = req.state_value;
              });
}

}  // namespace framework::planmodifier
