// Compiled by the provider_failure_text_* tests: a table of failure texts, or
// a call that fills one, that breaks the rules of operation_diags.h must not
// compile; the sound table and call must.
#include "internal/provider/operation_diags.h"

namespace provider {

#if defined(MISSPELLED_PLACEHOLDER)
const FailureText<"project", "name"> kTexts[] = {
    {"token_name_taken", "An active key with this name already exists",
     "Project {projcet} already has an active key named {name} (DELETE /v1/projects/{id}/tokens/{token_id}).\n\n"},
};
#elif defined(PLACEHOLDER_THE_TABLE_DOES_NOT_FILL)
// Another table fills {server} into this path; this one fills nothing.
const FailureText<"project", "name"> kTexts[] = {
    {"router_interface_not_found", "The router has no such interface",
     "GET /v1/servers/{server}/router/networks lists them.\n\n"},
};
#elif defined(UNCLOSED_PLACEHOLDER)
const FailureText<"project", "name"> kTexts[] = {
    {"token_name_taken", "Project {project already has a key named {name}", ""},
};
#elif defined(FILL_NAME_NOT_A_WORD)
const FailureText<"project", "key name"> kTexts[] = {
    {"token_name_taken", "Project {project} already has a key named {key name}", ""},
};
#elif defined(FILLS_A_PATH_PARAMETER)
const FailureText<"project", "id"> kTexts[] = {
    {"token_name_taken", "Project {project} already has a key named {id}", ""},
};
#else
const FailureText<"project", "name"> kTexts[] = {
    {"token_name_taken", "An active key with this name already exists",
     "Project {project} already has an active key named {name} (DELETE /v1/projects/{id}/tokens/{token_id}).\n\n"},
};
#endif

bool report(framework::Diagnostics& diags, const base::Error& err, const std::string& project) {
#if defined(MISSPELLED_VALUE)
  return failureByKnownCode(diags, err, kTexts, {{"projcet", project}, {"name", "ci"}});
#elif defined(VALUES_OUT_OF_ORDER)
  return failureByKnownCode(diags, err, kTexts, {{"name", "ci"}, {"project", project}});
#elif defined(VALUE_LEFT_OUT)
  return failureByKnownCode(diags, err, kTexts, {{"project", project}});
#elif defined(NO_VALUES)
  (void)project;
  return failureByKnownCode(diags, err, kTexts);
#else
  return failureByKnownCode(diags, err, kTexts, {{"project", project}, {"name", "ci"}});
#endif
}

}  // namespace provider
