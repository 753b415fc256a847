/*
 * Defines the SSH key resource on top of ResourceSkeleton, which runs the lifecycle and calls the
 * create, read, update, remove, import and destroy-plan hooks here with a Call holding the API
 * client and context. Both configurable fields force replacement through
 * replaceIfTrimmedDiffersModifier, so an update only arrives for an edge white space change or a
 * value unknown at plan time, and it sends nothing. Create sends the material as configured and
 * stores the planned spelling; read keeps that spelling while the platform's value differs only by
 * trimming. Client errors are turned into diagnostics here, except in read, where the skeleton
 * does it using the codes given in the constructor.
 */
#include "internal/provider/ssh_key_resource.h"

#include "internal/provider/helpers.h"
#include "internal/provider/imports.h"
#include "internal/provider/patterns.h"
#include "internal/provider/planmod.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

namespace {

// User-facing texts, attached in Schema through describedBlock and described.
const char* const kResourceDescription =
    "An SSH key in the account pool. The pool belongs to the account, not to a project: a token of any project "
    "sees every key, adds to the same pool and may delete any key, so two configurations driven by tokens of "
    "different projects of one account fight over the same pool; keep keys in a single configuration. An added "
    "key is not rolled out anywhere by itself; it becomes available when creating a server. Both fields change "
    "only through recreation; the resource has no update. Recreating a key does not recreate the servers that "
    "list it in `ssh_keys`: they only record the new ID, and the guest keeps trusting the same material.";

const char* const kNameDescription =
    "Letters, digits, a blank and . _ - @ : + ( ) / are allowed (clients usually paste the comment that key "
    "generators write, in the form user@host); emoji and other characters outside the Basic Multilingual Plane "
    "are refused; at most 50 characters. The platform cannot rename a key: changing this field recreates the "
    "resource.";

const char* const kPublicKeyDescription =
    "The forms ssh-rsa, ssh-ed25519, ssh-dss and ecdsa-sha2-nistp256/384/521 are accepted; the platform does not "
    "accept FIDO keys (types beginning sk-) or ssh-ed448. The value is not a secret and is stored in state in the "
    "clear (the private half is never stored). Changing the material recreates the resource, in the order delete, "
    "then create (while the old key is still in the pool its name is taken). A trailing line break does no harm: "
    "values are compared after trimming, so the key is not recreated because of it; the platform stores the "
    "material trimmed, so right after an import the first plan writes the configured spelling back into state, "
    "and that apply changes nothing on the platform.";

class sshKeyResource final : public ResourceSkeleton<sshKeyModel>,
                             public fw::ResourceWithImportState,
                             public fw::ResourceWithModifyPlan {
 public:
  // goneCodes lists the API codes meaning the key itself no longer exists: the tests show read
  // then drops the resource without error, and remove treats it as done through isGone; other read
  // failures get the readFailure summary.
  sshKeyResource()
      : ResourceSkeleton({.typeSuffix = "_ssh_key",
                          .goneCodes = {"ssh_key_not_found"},
                          .readFailure = "Could not read the SSH key"}) {}

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kResourceDescription);
    const std::string id = "ID of the key. This is the value you pick when creating a server.";
    // A key's ID never changes, so once known it is carried from state into later plans instead of
    // showing as unknown.
    s.attributes["id"] =
        described(fw::Int64Attribute().Computed(), id).PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    const auto& p = patterns();
    // UTF8LengthBetween counts characters, not bytes, so a name with multi-byte letters can still
    // reach 50; each pattern adds its own message, and a change beyond edge white space replaces
    // the key.
    s.attributes["name"] =
        described(fw::StringAttribute().Required(), kNameDescription)
            .Validators({
                fw::stringvalidator::UTF8LengthBetween(1, 50),
                matchesPattern(p.sshKeyNamePattern,
                               "must contain only letters, digits, a space and the characters . _ - @ : + ( ) /"),
                matchesPattern(p.bmpOnlyPattern,
                               "must not contain emoji or other characters outside the Basic Multilingual Plane"),
            })
            .PlanModifiers({replaceIfTrimmedDiffersModifier()});
    // The same trimmed comparison as for name keeps a trailing line break from forcing a new key.
    s.attributes["public_key"] =
        described(fw::StringAttribute().Required(), kPublicKeyDescription)
            .Validators({
                fw::stringvalidator::LengthBetween(32, 8192),
                matchesPattern(p.sshKeyTypePattern,
                               "must start with the key type and a space: ssh-rsa, ssh-ed25519, ssh-dss or "
                               "ecdsa-sha2-nistp256/384/521"),
            })
            .PlanModifiers({replaceIfTrimmedDiffersModifier()});
  }

  // Both overrides hand over to the skeleton, which in turn calls planDestroy and importID below.
  void ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    modifyPlan(ctx, req, resp);
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

 protected:
  // The import ID must parse as a 64-bit integer; the test shows key-12 producing "Invalid ID: SSH
  // key".
  void importID(const Call&, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    importInt64ID(req, resp, "SSH key");
  }

  // A warning on destroy: reinstalled servers lose the key silently.
  void planDestroy(const PlanCall&, const sshKeyModel& prior, fw::ModifyPlanResponse& resp) override {
    // The prior name ends the detail so the user can tell which key the warning concerns.
    resp.diagnostics.AddWarning(
        "The key will be removed from the pool",
        "Access on servers already running is kept: the platform can only add keys and cannot take a key out of a "
        "guest.\n\nBut the key's ID disappears together with the key, and the platform recognises installed "
        "material by that ID. So a REINSTALL of the system on those servers will lose the key access - silently, "
        "without an error.\n\nKey " +
            prior.Name.ValueString() + ". If servers still need it, leave it in the pool.");
  }

  void create(const Call& call, sshKeyModel& plan, fw::CreateResponse& resp) override {
    // Sent exactly as planned: the platform trims the material itself.
    auto added = call.client.SshKeyAdd(call.ctx, plan.Name.ValueString(), plan.PublicKey.ValueString());
    if (!added.ok()) {
      // Code-specific texts: {name} is filled from the parameters given to failureByCode, and the
      // tests show the platform's error code appended after the text; any other code gets only the
      // generic summary.
      static const FailureText<"name"> kTexts[] = {
          {"ssh_key_name_taken", "The key name is already taken",
           "The pool already holds a key named {name}, but with DIFFERENT material. The platform will not replace it "
           "silently - this is access to your servers.\n\nTake another name, or import the existing key: terraform "
           "import <resource address> <key ID> (tofu import in OpenTofu). The IDs are in the response of GET "
           "/v1/ssh-keys (the client area shows the name and the fingerprint).\n\n"},
      };
      failureByCode(resp.diagnostics, added.error(), kTexts, "Could not add the SSH key",
                    {{"name", plan.Name.ValueString()}});
      return;
    }
    // Created is false when the platform handed back an existing key with this name and material;
    // the tests drive that case with a 200 reply instead of 201.
    if (!added->Created) {
      resp.diagnostics.AddWarning(
          "The key was already in the pool",
          "The pool already held a key with this name and exactly this material, so the platform returned the "
          "existing one instead of creating a new one. Terraform now manages it; destroying the resource will "
          "remove it from the pool.");
    }
    // State is written from the plan, so the configured spelling, such as a trailing newline, is
    // stored rather than the platform's trimmed copy.
    plan.ID = fw::types::Int64Value(added->Key.Id);
    resp.state.Set(plan, resp.diagnostics);
  }

  base::Error read(const Call& call, sshKeyModel& state, fw::ReadResponse&) override {
    auto key = call.client.SshKeyGet(call.ctx, state.ID.ValueInt64());
    // The error goes back to the skeleton, which applies goneCodes and readFailure.
    if (!key.ok()) return key.error();
    state.ID = fw::types::Int64Value(key->Id);
    // The user's spelling (white space at the ends) stays in state.
    state.Name = keepIfSameTrimmed(state.Name, key->Name);
    // Without material in the reply, the value already in state stays as it is.
    if (key->PublicKey && !key->PublicKey->empty()) {
      state.PublicKey = keepIfSameTrimmed(state.PublicKey, *key->PublicKey);
    }
    return {};
  }

  // Reached only for a change that forces no replacement: another spelling
  // at the ends, or a value unknown at plan time. Nothing is sent.
  void update(const Call&, sshKeyModel& plan, const sshKeyModel& prior, fw::UpdateResponse& resp) override {
    // A value unknown at plan time can resolve to a real change that no modifier saw; the platform
    // cannot apply it, so the update fails before any request.
    if (!sameTrimmed(plan.Name, prior.Name) || !sameTrimmed(plan.PublicKey, prior.PublicKey)) {
      resp.diagnostics.AddError("An SSH key cannot be changed",
                                "A key has no editable fields: the platform can neither rename it nor change its "
                                "material. Such a change must go through recreation. If you see this message, this "
                                "is a provider bug - please report it.");
      return;
    }
    // The ID comes from prior state, so the stored ID stays the one the platform assigned.
    plan.ID = prior.ID;
    resp.state.Set(plan, resp.diagnostics);
  }

  void remove(const Call& call, const sshKeyModel& state, fw::DeleteResponse& resp) override {
    const base::Error err = call.client.SshKeyDelete(call.ctx, state.ID.ValueInt64());
    // A key already gone counts as removed, so destroy still succeeds after the key was deleted
    // elsewhere.
    if (err.ok() || isGone(err)) return;
    resp.diagnostics.AddError("Could not remove the key from the pool", err.Message());
  }
};

}  // namespace

// Each call builds a fresh resource instance.
std::unique_ptr<fw::Resource> NewSSHKeyResource() { return std::make_unique<sshKeyResource>(); }

}  // namespace provider
