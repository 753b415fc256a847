#include "internal/provider/adopted_mark.h"

#include <string_view>

namespace provider {

namespace {

constexpr std::string_view kKey = "adopted";
constexpr std::string_view kSet = "true";

}  // namespace

void markAdopted(framework::PrivateState& priv, framework::Diagnostics& diags) { priv.SetKey(kKey, kSet, diags); }

bool isAdopted(const framework::PrivateState* priv) {
  if (priv == nullptr) return false;
  framework::Diagnostics ignored;  // an unreadable key counts as absent
  const auto v = priv->GetKey(kKey, ignored);
  return v.has_value() && *v == kSet;
}

// An empty value deletes the key.
void clearAdopted(framework::PrivateState& priv, framework::Diagnostics& diags) { priv.SetKey(kKey, "", diags); }

}  // namespace provider
