// Plan modifiers shared by several schemas: when a changed attribute forces
// the resource to be replaced (with an exception for values that first
// appear after an import), and when a server size keeps its prior value
// while the plan does not know it. All are stateless.
#pragma once

#include <memory>

#include "base/context.h"
#include "tfplugin/framework/privatestate.h"
#include "tfplugin/framework/schema.h"

namespace provider {

// Whether a value counts as first appearing on an imported resource: there is
// a prior state, the plan is no destroy, the attribute's prior value is null
// and the private key `adopted` holds exactly "true".
bool adopted(bool priorStateNull, bool planNull, bool priorValueNull, const framework::PrivateState* priv);

// Forces replacement when the planned value differs from the prior one,
// unless the value first appears on an adopted resource; a planned null
// (the attribute removed from the configuration) never replaces. One rule
// for every value kind; the named constructors say which kind a schema uses.
class replaceUnlessAdopted : public framework::PlanModifier {
 public:
  std::string Description() const override;
  void Modify(const framework::PlanModifierRequest& req, framework::PlanModifierResponse& resp) const override;
};
std::shared_ptr<const framework::PlanModifier> replaceUnlessAdoptedBool();
std::shared_ptr<const framework::PlanModifier> replaceUnlessAdoptedInt64();
std::shared_ptr<const framework::PlanModifier> replaceUnlessAdoptedString();
std::shared_ptr<const framework::PlanModifier> replaceUnlessAdoptedSet();
std::shared_ptr<const framework::PlanModifier> replaceUnlessAdoptedList();
std::shared_ptr<const framework::PlanModifier> replaceUnlessAdoptedObject();

// Forces replacement when the known planned text and the prior text differ
// after trimming white space; an unknown plan or a null prior never replaces.
class replaceIfTrimmedDiffers : public framework::PlanModifier {
 public:
  std::string Description() const override;
  void Modify(const framework::PlanModifierRequest& req, framework::PlanModifierResponse& resp) const override;
};
std::shared_ptr<const framework::PlanModifier> replaceIfTrimmedDiffersModifier();

// Keeps a server size (cores, memory_mb, disk_gb, plan_id) from state while
// the plan leaves it unknown and the package that defines it stays the same:
// gpu_package and plan_id are each either left out of the configuration or
// configured to their prior value. A configured gpu_package or plan_id that
// is still unknown, or a size whose own configuration is unknown, leaves the
// value unknown: keeping the old number would be contradicted when the new
// value becomes known at apply time ("Provider produced inconsistent final
// plan").
class sizeUseStateForUnknown : public framework::PlanModifier {
 public:
  std::string Description() const override;
  void Modify(const framework::PlanModifierRequest& req, framework::PlanModifierResponse& resp) const override;
};
std::shared_ptr<const framework::PlanModifier> sizeUseStateForUnknownModifier();

}  // namespace provider
