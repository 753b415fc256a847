/*
 * Checks a planned server creation or change against the platform and warns or refuses before
 * apply. planServerCreate validates labels, checks the creation rules and then looks for servers
 * with the same name; planServerDestroy only notes the server's ID with the client.
 * planServerUpdate runs in this order: label check; refusal of a replacement that would release an
 * address it needs; warnings about values known late and about key changes; a plan rewrite when
 * only observed values differ; and, for a running server that is not surely replaced, warnings
 * about stops for plan and size changes, with a plan change first checked against the type's
 * pricing.
 */
#include "internal/provider/server_plan.h"

#include <limits>
#include <vector>

#include "base/log.h"
#include "internal/provider/adopted_mark.h"
#include "internal/provider/server_catalog.h"
#include "internal/provider/server_create_body.h"
#include "internal/provider/server_steps.h"
#include "internal/provider/unicode.h"
#include "tfplugin/framework/path.h"

namespace provider {

namespace fw = framework;

namespace {

// Whether a planned scalar is unchanged for mayReplace: not planned, first
// seen on an imported server, or equal.
template <class T>
bool unchangedOrAdopted(const T& p, const T& s, bool adopted) {
  // Example: with the plan null, the value counts as unchanged whatever state holds; with state
  // null on an adopted server, any planned value counts as unchanged.
  return p.IsNull() || (s.IsNull() && adopted) || p == s;
}
bool unchangedOrAdoptedValue(const fw::Value& p, const fw::Value& s, bool adopted) {
  // Same rule for composite values, compared with Equals.
  return p.IsNull() || (s.IsNull() && adopted) || p.Equals(s);
}

// A scalar certainly differs: the plan knows it (or knows it is null) and it
// is not the state's value.
template <class T>
bool certainlyDiffers(const T& p, const T& s) {
  // A known null in the plan against a state value counts as a difference; an unknown plan never
  // does.
  return !p.IsUnknown() && !(p == s);
}

// Whether a configured value is not judged yet.
bool pendingValue(const fw::Value& v) { return v.IsUnknown(); }
template <class T>
bool pendingScalar(const T& v) {
  return v.IsUnknown();
}

// Appended to several of the address messages below.
constexpr const char* kAddressGuide = "See the guide \"Public addresses and what they cost\".";

}  // namespace

// Rounds megabytes to the nearest gigabyte, halves going up for positive values. Example: 1536
// gives 1 + (512 + 512) / 1024 = 2, while 1535 gives 1 + 1023 / 1024 = 1.
int64_t memoryRoundedGB(int64_t mb) {
  // (mb + 512) / 1024 with truncating division, split so that the sum never
  // overflows near the top of the range.
  if (mb < 0) return (mb + 512) / 1024;
  return mb / 1024 + (mb % 1024 + 512) / 1024;
}

// Returns an empty refusal whenever it cannot judge: no client, an unknown server type, a failed
// pricing read (only logged), a found plan missing a size, or unknown current sizes. It refuses
// only when the planned ID is not among the type's plans or when the plan is smaller than the
// server in cores, memory or disk. The caller has already made sure PlanID is known.
planRefusal planChangeRefusal(const base::Context& ctx, klclient::Client* client, const serverModel& p,
                              const serverModel& s) {
  if (client == nullptr || !s.ServerTypeID.IsKnown()) return {};
  auto pricing = client->PricingGetOnce(ctx, s.ServerTypeID.ValueInt64());
  if (!pricing.ok()) {
    base::LogWarn("could not read the pricing to check the plan change", {{"error", pricing.error().Message()}});
    return {};
  }
  const int64_t planID = p.PlanID.ValueInt64();
  const klapi::Plan* found = nullptr;
  if (pricing->Plans) {
    for (const auto& plan : *pricing->Plans) {
      // Plans without an ID are skipped.
      if (plan.Id && *plan.Id == planID) {
        found = &plan;
        break;
      }
    }
  }
  const std::string sid = std::to_string(s.ID.ValueInt64());
  if (found == nullptr) {
    return {"The platform will refuse this plan",
            "Plan " + std::to_string(planID) + " is not sold on server type " +
                std::to_string(s.ServerTypeID.ValueInt64()) +
                ": the kalvora_server_type_pricing data source lists the plans of the type. The platform refuses the "
                "change before stopping the server, so server " +
                sid + " is not stopped and nothing changes.",
            true};
  }
  if (!found->Cores || !found->MemoryGb || !found->DiskGb) return {};
  if (!s.Cores.IsKnown() || !s.MemoryMB.IsKnown() || !s.DiskGB.IsKnown()) return {};
  // Memory is compared in whole gigabytes: a server with 1536 MB counts as 2 GB, so a plan with 1
  // GB of memory is refused as smaller.
  const int64_t memGB = memoryRoundedGB(s.MemoryMB.ValueInt64());
  if (*found->Cores < s.Cores.ValueInt64() || *found->MemoryGb < memGB || *found->DiskGb < s.DiskGB.ValueInt64()) {
    return {"The platform will refuse this plan: it is smaller than the server",
            "Plan " + std::to_string(planID) + " has " + std::to_string(*found->Cores) + " cores, " +
                std::to_string(*found->MemoryGb) + " GB of memory and a " + std::to_string(*found->DiskGb) +
                " GB disk; server " + sid + " has " + std::to_string(s.Cores.ValueInt64()) + " cores, " +
                std::to_string(memGB) + " GB and " + std::to_string(s.DiskGB.ValueInt64()) +
                " GB now. A plan can only grow a server: the platform refuses a smaller one (a disk cannot shrink) "
                "before stopping the server, so the server is not stopped and nothing changes.",
            true};
  }
  return {};
}

// True unless every replacing attribute counts as unchanged. gpus, gpu_package, disk_type and host
// count here, unlike in willReplace.
bool mayReplace(bool adopted, const serverModel& p, const serverModel& s) {
  return !(unchangedOrAdopted(p.ServerTypeID, s.ServerTypeID, adopted) &&
           unchangedOrAdopted(p.Image, s.Image, adopted) && unchangedOrAdoptedValue(p.Networks, s.Networks, adopted) &&
           unchangedOrAdoptedValue(p.PublicIPv4, s.PublicIPv4, adopted) &&
           unchangedOrAdopted(p.AcceptLicense, s.AcceptLicense, adopted) &&
           unchangedOrAdoptedValue(p.Gpus, s.Gpus, adopted) &&
           unchangedOrAdopted(p.GpuPackage, s.GpuPackage, adopted) &&
           unchangedOrAdopted(p.DiskType, s.DiskType, adopted) && unchangedOrAdopted(p.Host, s.Host, adopted));
}

// Counts only differences the plan already knows, so it can be false while mayReplace is true. It
// looks at server type, image, networks, public_ipv4 and accept_license only.
bool willReplace(const serverModel& p, const serverModel& s) {
  return certainlyDiffers(p.ServerTypeID, s.ServerTypeID) || certainlyDiffers(p.Image, s.Image) ||
         (!p.Networks.IsUnknown() && !p.Networks.Equals(s.Networks)) ||
         (!p.PublicIPv4.IsUnknown() && !p.PublicIPv4.Equals(s.PublicIPv4)) ||
         certainlyDiffers(p.AcceptLicense, s.AcceptLicense);
}

// Silent when both sets are null or equal, when the planned set is unknown, or when an adopted
// server's state has no set yet. Otherwise it warns that the change only reaches state.
void warnSSHPublicKeysChange(bool adopted, const serverModel& p, const serverModel& s, fw::Diagnostics& diags) {
  if ((p.SSHPublicKeys.IsNull() && s.SSHPublicKeys.IsNull()) || p.SSHPublicKeys.Equals(s.SSHPublicKeys)) return;
  if (p.SSHPublicKeys.IsUnknown()) return;
  if (s.SSHPublicKeys.IsNull() && adopted) return;
  const std::string id = std::to_string(s.ID.ValueInt64());
  diags.AddAttributeWarning(
      fw::Path::Root("ssh_public_keys"), "Changing ssh_public_keys does not touch the server",
      "Keys are installed in the guest only when a server is created, so the new set is only recorded in state and "
      "server " +
          id +
          " stays as it is: keys dropped from the set keep working in the guest, and keys added to it are NOT "
          "installed.\n\nTo install a key on the running server, call POST /v1/servers/" +
          id +
          "/actions/add-ssh-keys with ssh_public_keys. To give the server exactly a new set of keys - for example for "
          "a "
          "new user - reinstall it with POST /v1/servers/" +
          id +
          "/actions/rebuild and ssh_public_keys: the reinstall erases the disks, and the new system gets only the keys "
          "sent.\n\nOn a Windows server keys do nothing at all: the only way in is the Administrator password.");
}

// Checks the public keys first. ssh_keys then gets a warning unless the planned and recorded lists
// are equal or an adopted server has none recorded.
void warnSSHKeysChange(bool adopted, const serverModel& p, const serverModel& s, fw::Diagnostics& diags) {
  warnSSHPublicKeysChange(adopted, p, s, diags);
  if (p.SSHKeys.Equals(s.SSHKeys)) return;
  if (s.SSHKeys.IsNull() && adopted) return;
  const std::string id = std::to_string(s.ID.ValueInt64());
  diags.AddAttributeWarning(
      fw::Path::Root("ssh_keys"), "Changing ssh_keys does not touch the server",
      "Keys are installed in the guest only when a server is created, so the new list is only recorded in state and "
      "server " +
          id +
          " stays as it is: keys dropped from the list keep working in the guest, and keys added to it are NOT "
          "installed.\n\nIf the change comes from a kalvora_ssh_key that was renamed, or deleted from the pool and "
          "created again, there is nothing to do: the key has a new ID but the same material, which the guest already "
          "trusts.\nTo install a new key on the running server, call POST /v1/servers/" +
          id +
          "/actions/add-ssh-keys; to revoke one, remove its line from ~/.ssh/authorized_keys inside the guest.\n\nOn a "
          "Windows server keys do nothing at all: the only way in is the Administrator password, and it is changed "
          "with POST /v1/servers/" +
          id + "/actions/reset-password.");
}

// Runs only when the plan may replace the server. It collects, from the configuration c rather
// than the plan, each attribute still unknown (for those checked with fullyKnown, not fully
// known), adds public_ipv4 when its form is undecided, and names them all in one warning.
void warnReplacementJudgedLate(const serverModel& c, bool adopted, const serverModel& p, const serverModel& s,
                               fw::Diagnostics& diags) {
  if (!mayReplace(adopted, p, s)) return;
  std::vector<std::string> names;
  auto note = [&names](bool pending, const char* name) {
    if (pending) names.emplace_back(name);
  };
  note(pendingScalar(c.Image), "image");
  note(pendingScalar(c.ServerTypeID), "server_type_id");
  note(pendingScalar(c.PlanID), "plan_id");
  note(pendingScalar(c.GpuPackage), "gpu_package");
  note(!fullyKnown(c.Gpus), "gpus");
  note(pendingScalar(c.Cores), "cores");
  note(pendingScalar(c.MemoryMB), "memory_mb");
  note(pendingScalar(c.DiskGB), "disk_gb");
  note(pendingValue(c.Networks), "networks");
  note(pendingScalar(c.Name), "name");
  note(pendingScalar(c.Password), "password");
  note(pendingValue(c.SSHKeys), "ssh_keys");
  note(!fullyKnown(c.SSHPublicKeys), "ssh_public_keys");
  note(!fullyKnown(c.Tags), "tags");
  if (publicIPv4FormChosen(c.PublicIPv4) == PublicIPv4Form::kUndecided) names.emplace_back("public_ipv4");
  if (names.empty()) return;
  std::string joined;
  // Joined with a comma and a space, for example "image, name".
  for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  diags.AddWarning(
      "A replacement checks the new server only after the old one is destroyed",
      "This plan may replace server " + std::to_string(s.ID.ValueInt64()) + ", and " + joined +
          " become known only during apply. The rules for a new server (a network, a name, a password or keys, the "
          "catalog and limits of the type) are checked once the values are known - and a replacement destroys the old "
          "server first. If a value then breaks a rule, the apply stops with the old server already gone (its disks "
          "too, and its address if it was ordered with new = true) and no new one.\n\nTo be safe, apply the resources "
          "these values come from first (terraform apply -target=<that resource>), then this change: the plan then "
          "checks everything before anything is destroyed.\n\nlifecycle { create_before_destroy = true } on this "
          "server ALONE IS NOT ENOUGH: every resource that takes server_id from it (kalvora_disk, "
          "kalvora_network_interface, kalvora_server_firewall, kalvora_server_backup_policy and, on a router, the "
          "kalvora_router_* resources) is replaced together with it and destroyed BEFORE the new server is checked - a "
          "disk with its data, a network card with its address. Only with create_before_destroy on the server AND on "
          "each of them does a refusal leave the old server and its resources in place; see the guide \"A project end "
          "to end\" for what that costs.");
}

// Skipped when there is no client or the name is unknown or empty; a failed list is logged and
// gives no warning. The import hint in the message names the first match's ID.
void warnSameName(const base::Context& ctx, klclient::Client* client, const serverModel& c, fw::Diagnostics& diags) {
  if (client == nullptr || !c.Name.IsKnown() || c.Name.ValueString().empty()) return;
  auto servers = client->ServerListOnce(ctx);
  if (!servers.ok()) {
    base::LogWarn("could not list the servers to look for one with the same name",
                  {{"error", servers.error().Message()}});
    return;
  }
  const auto found = sameNameServers(*servers, c.Name.ValueString(), client->ServersCreatedHere());
  if (found.empty()) return;
  diags.AddAttributeWarning(
      fw::Path::Root("name"), "A server with this name already exists in the project",
      "The project already has " + serverIDList(found) + " named " + GoQuote(c.Name.ValueString()) +
          ", and this plan creates one more: the platform allows equal names, and the new server is billed on its "
          "own.\n\nIf that server is left over from a run that was interrupted before Terraform could record it (a "
          "killed CI job, for example), it is being billed but is missing from your state. Import it instead of "
          "creating a second one:\n  terraform import <resource address> " +
          std::to_string(found[0].Id) +
          "\n(tofu import in OpenTofu)\nIf it is managed on purpose by another resource with the same name (or by "
          "create_before_destroy), ignore this warning.\nIf this plan replaces a tainted server (terraform taint, or a "
          "creation that failed after the server was created), that server is named here and is destroyed first: "
          "ignore this warning if it is the only server named (its ID is in terraform state show <resource "
          "address>).");
}

// Gives placeholder text when state lists no address or several of them, and the single address's
// ID otherwise.
std::string recipeIPID(const serverModel& m) {
  const auto ips = serverIPObjects(m);
  if (ips.empty()) return "<the address ID>";
  if (ips.size() > 1) return "<ID>";
  return std::to_string(ips[0].id);
}

// One indented line per address in state, or a single line saying the address is not known.
std::string ipModelLines(const serverModel& m) {
  const auto ips = serverIPObjects(m);
  if (ips.empty()) return "\n  (its current address is not known yet)";
  std::string out;
  for (const auto& ip : ips) out += "\n  " + ip.address + " (ID " + std::to_string(ip.id) + ")";
  return out;
}

// False when public_ipv4 is null, unknown or cannot be decoded, so only an explicit, known reuse =
// true counts.
bool planReusesAddress(const serverModel& m) {
  publicIPv4Model p;
  if (!decodePublicIPv4(m.PublicIPv4, &p)) return false;
  return p.Reuse.IsKnown() && p.Reuse.ValueBool();
}

// x is placed into the import command of the text.
std::string keepByRemovingText(const std::string& x) {
  return "To keep the address, do not change the form: remove the public_ipv4 block from this server and apply. "
         "Nothing changes on the platform, and from then on destroying or replacing this server keeps its addresses "
         "with the project - STILL BILLED until you release them, and not managed by this configuration.\nTo manage "
         "the address here, import it as well: add resource \"kalvora_ip\" \"<name>\" {} and run terraform import "
         "kalvora_ip.<name> " +
         x +
         " (tofu import in OpenTofu), and give this server depends_on = [kalvora_ip.<name>]. The server is not "
         "touched, and destroy then deletes the server first and releases the address after it (without depends_on "
         "both go at once, and releasing an address still on the server fails).\nNaming the address on THIS server "
         "afterwards (public_ipv4 = { id = ... }) REPLACES THE SERVER: a new server is created from the image and the "
         "disks of this one are erased. Do it only when the server is to be replaced anyway - the new server then gets "
         "the same address.";
}

std::string keepByImportingText(const std::string& x) {
  return "To keep THIS address, do not apply this plan. First remove the public_ipv4 block from this server, changing "
         "nothing else (put back what this plan changes), and apply: nothing changes on the platform. Then import the "
         "address: add resource \"kalvora_ip\" \"<name>\" {} and run terraform import kalvora_ip.<name> " +
         x +
         " (tofu import in OpenTofu). Then make your change together with public_ipv4 = { id = "
         "kalvora_ip.<name>.id }: the server is replaced and the new one takes the same address. Naming the address "
         "with id right now is refused - this server still holds it with new = true, and replacing it would release "
         "the address first; a kalvora_ip that is not imported orders a NEW billed address instead.\n" +
         std::string(kAddressGuide);
}

// Returns true only after adding an error, which makes planServerUpdate stop. It runs only for a
// server whose addresses are released on delete and a plan that may replace it. A plan with reuse
// = true is refused, and so is one that names by id an address the server holds; any other
// replacement gets a warning and false, so planning goes on.
bool replacementDropsAddress(bool adopted, const serverModel& p, const serverModel& s, fw::Diagnostics& diags) {
  if (!releaseIPsOnDelete(s) || !mayReplace(adopted, p, s)) return false;
  const auto owned = serverIPObjects(s);
  const fw::Path path = fw::Path::Root("public_ipv4");
  if (planReusesAddress(p)) {
    diags.AddAttributeError(
        path, "This replacement would release the server's address before reuse could take it",
        "The server took its address with public_ipv4 = { new = true }, and replacing the server releases its "
        "addresses to the platform's shared pool before the new server is created: reuse = true would take another "
        "free address of the project or a new one, and a released address cannot be taken back:" +
            ipModelLines(s) + "\n\n" + keepByRemovingText(recipeIPID(s)) +
            " reuse = true takes the free address with the lowest ID, which is not necessarily this one.\n" +
            kAddressGuide);
    return true;
  }
  // Only an ID among the server's own addresses is refused; an ID it does not hold falls through
  // to the warning.
  if (const auto id = requestedIPID(p)) {
    for (const auto& ip : owned) {
      if (ip.id != *id) continue;
      const std::string sid = std::to_string(*id);
      diags.AddAttributeError(
          path, "This replacement would release the address it names",
          "The server took address ID " + sid +
              " with public_ipv4 = { new = true }, and replacing the server releases that address to the platform's "
              "shared pool before the new server is created: the new server could not take it, and a released "
              "address cannot be taken back.\n\n" +
              keepByRemovingText(sid) + "\n" + kAddressGuide);
      return true;
    }
  }
  diags.AddWarning("Replacing this server releases its public address",
                   "The server took its address with public_ipv4 = { new = true }. Replacing it releases the public "
                   "addresses it holds to the platform's shared pool first - a released address cannot be taken back "
                   "- and the new server takes a free address from the shared pool, which may or may not be the same "
                   "one: do not rely on keeping it. Released:" +
                       ipModelLines(s) + "\n\n" + keepByImportingText(recipeIPID(s)));
  return false;
}

void planServerDestroy(const PlanCall& call, const serverModel& prior) {
  // Noted for the address resource's plan; nothing is reported.
  if (call.client != nullptr && prior.ID.IsKnown()) call.client->NoteServerDestroyed(prior.ID.ValueInt64());
}

// Labels are validated first, and the same-name search runs only when creationRulesOnPlan returns
// true.
void planServerCreate(const PlanCall& call, const serverModel& c, fw::ModifyPlanResponse& resp) {
  fw::Diagnostics& diags = resp.diagnostics;
  validateTags(c, diags);
  if (creationRulesOnPlan(call.ctx, call.client, c, diags)) warnSameName(call.ctx, call.client, c, diags);
}

// p is taken by value because the state-only branch may rewrite it and set it as the plan.
void planServerUpdate(const PlanCall& call, const serverModel& c, serverModel p, const serverModel& s,
                      fw::ModifyPlanResponse& resp) {
  const base::Context& ctx = call.ctx;
  fw::Diagnostics& diags = resp.diagnostics;
  validateTags(c, diags);
  // Invalid labels end the checks, so no later warning is added.
  if (diags.HasError()) return;
  const bool adopted = isAdopted(resp.private_state);

  // An address error ends planning here, before any other warning is added.
  if (replacementDropsAddress(adopted, p, s, diags)) return;
  warnReplacementJudgedLate(c, adopted, p, s, diags);
  const bool certain = willReplace(p, s);
  // Skipped when the replacement is certain, because then a new server is created and its keys go
  // in at creation.
  if (!certain) warnSSHKeysChange(adopted, p, s, diags);

  // The plan is rewritten only when no replacement is possible and stateOnlyPass agrees; a
  // possible replacement always goes on to the checks below.
  if (!mayReplace(adopted, p, s) && stateOnlyPass(c, p, s)) {
    // Only observed values would change: keep them, so the plan stays empty.
    keepObservedFrom(p, s);
    resp.plan.Set(p, diags);
    return;
  }

  // The server counts as running when state says it is started or its status is "running".
  const bool running =
      (s.Started.IsKnown() && s.Started.ValueBool()) || (s.Status.IsKnown() && s.Status.ValueString() == "running");
  // Stop warnings concern only a running server kept in place; a stopped server or a certain
  // replacement gets none.
  if (!running || certain) return;
  // True only when the plan knows started is false; an unknown or null started counts as starting
  // back up.
  const bool staysOff = p.Started.IsKnown() && !p.Started.ValueBool();

  // A plan change is handled on its own: whether refused or warned about, it returns before the
  // size checks. A refusal is reported as a warning on plan_id, not as an error.
  if (p.PlanID.IsKnown() && !(p.PlanID == s.PlanID)) {
    const planRefusal refusal = planChangeRefusal(ctx, call.client, p, s);
    if (refusal.refused) {
      diags.AddAttributeWarning(fw::Path::Root("plan_id"), refusal.summary, refusal.detail);
      return;
    }
    diags.AddWarning("The server will be stopped to change the plan",
                     std::string(staysOff ? "The platform changes the plan only on a stopped server. The provider "
                                            "stops it itself and will NOT start it back up: this same change asks for "
                                            "a stopped server."
                                          : "The platform changes the plan only on a stopped server. The provider "
                                            "stops it itself and starts it back up right after the change.") +
                         "\nMeasured on a live server: about 45 seconds of downtime. The server is unreachable for all "
                         "of it.\nA change the platform refuses anyway (no such plan, a smaller one) is refused before "
                         "the server is stopped.");
    return;
  }

  // A size change is judged by wantResizeChange, plus a known disk size that differs from state.
  if (wantResizeChange(p, s) || (p.DiskGB.IsKnown() && !(p.DiskGB == s.DiskGB))) {
    if (staysOff) {
      diags.AddWarning("The server will be stopped to change its size and will NOT be started back up",
                       "This same change asks for a stopped server, so the provider stops it first, and the platform "
                       "then applies the change to an already stopped server and does not start it.");
    } else {
      diags.AddWarning("The server will be restarted to change its size",
                       "The platform applies changes to cores, memory and disk by restarting: it stops the server, "
                       "applies the change and starts it back up.\nIf both the size and the disk change, there will "
                       "be two restarts: the platform changes one thing per request.");
    }
  }
}

}  // namespace provider
