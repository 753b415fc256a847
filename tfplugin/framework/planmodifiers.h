// The standard plan modifiers. One set serves every value kind: they work on
// plain values. Put UseStateForUnknown before RequiresReplace on a Computed
// attribute, or it replaces on every update (its plan is unknown).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tfplugin/framework/schema.h"

namespace framework::planmodifier {

using PlanModifierPtr = std::shared_ptr<const PlanModifier>;

// A modifier from a function (custom modifiers that read other attributes
// and the private state through the request).
PlanModifierPtr Func(std::string description,
                     std::function<void(const PlanModifierRequest&, PlanModifierResponse&)> fn);

// Replacement when the planned value differs from the prior value; never on
// create (prior state null) or destroy (plan null).
PlanModifierPtr RequiresReplace();
// As RequiresReplace, then `decide` says whether to replace (and may add diagnostics).
struct RequiresReplaceIfResponse {
  bool requires_replace = false;
  Diagnostics diagnostics;
};
PlanModifierPtr RequiresReplaceIf(std::function<void(const PlanModifierRequest&, RequiresReplaceIfResponse&)> decide,
                                  std::string description, std::string markdown_description);
// As RequiresReplace, only when the configuration value is not null.
PlanModifierPtr RequiresReplaceIfConfigured();
// Keeps the prior value (even a null one) for an unknown plan; nothing on create.
PlanModifierPtr UseStateForUnknown();
// Keeps the prior value for an unknown plan only when it is not null.
PlanModifierPtr UseNonNullStateForUnknown();

}  // namespace framework::planmodifier
