// The private-state mark `adopted`: the four bytes "true" (a JSON true) on a
// resource that was imported and has not been updated since. While it is
// set, a value that first appears on the imported resource does not force a
// replacement (`adopted` in planmod.h, the server's plan checks). These three
// functions are the only code that touches the key:
//   - the imports mark it (the helpers of imports.h, router_common.h and
//     object_storage_common.h, and the server's and the project token's own
//     imports); the two one-per-project types import without it;
//   - the skeleton clears it after an Update, as the type's basics say
//     (ResourceBasics::adoptedAfterUpdate).
#pragma once

#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {

// Sets the mark.
void markAdopted(framework::PrivateState& priv, framework::Diagnostics& diags);
// Whether the mark is set; a missing private state, or a key that cannot be
// read, counts as not set.
bool isAdopted(const framework::PrivateState* priv);
// Removes the mark: the resource is Terraform's own from now on.
void clearAdopted(framework::PrivateState& priv, framework::Diagnostics& diags);

}  // namespace provider
