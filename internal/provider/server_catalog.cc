/*
 * Checks at plan time a server configuration against the platform's rules for creating a server
 * and against its catalog. validateCreationRules judges the model alone: network, name, host name,
 * password word, SSH key count and credentials. validateCatalog reads the server types, then the
 * images and pricing of the chosen type, and checks the image and then, by the type's pricing
 * mode, the GPU package, the plan or the size limits; a failed catalog read only logs a warning
 * and leaves that check unjudged. creationRulesOnPlan runs the two in that order, the catalog only
 * when the rules pass, and adds a note about destroy and replacement to each error. validateTags
 * refuses two spellings of one label.
 */
#include "internal/provider/server_catalog.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/log.h"
#include "internal/klclient/client.h"
#include "internal/provider/helpers.h"
#include "internal/provider/patterns.h"
#include "internal/provider/unicode.h"

namespace provider {

namespace fw = framework;

namespace {

// The "id (name)" form in which every message here names a server type, e.g. 7 (standard).
std::string typeLabel(int64_t id, const std::string& name) { return std::to_string(id) + " (" + name + ")"; }

// substr clamps to the string's length, so a string shorter than the prefix compares whole and
// does not match.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Joins with ", " and no trailing separator; an empty vector gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

// The elements of a known set; an unknown or null set counts none.
size_t knownCount(const fw::Value& v) { return v.IsKnown() ? v.Length() : 0; }

// Added to the detail of each error creationRulesOnPlan reports, because these checks run on every
// plan that creates a server, including one made by destroy.
const char* kPlanNote =
    "\n\nThis is checked whenever a plan creates a server, including the new server of a replacement. If the server "
    "is already gone (destroyed alone, or deleted outside Terraform) and this stops terraform destroy, run terraform "
    "destroy -refresh=false (tofu destroy -refresh=false in OpenTofu), or remove the server from the configuration "
    "and run the destroy again. Do not change the configuration just to get past this error (for example by adding "
    "public_ipv4 or networks): a later terraform apply of it orders a new, billed server.";

}  // namespace

// kNotChosen for a null block or one asking for no address; kUndecided when the block or any of
// id, new and reuse is unknown, or the block does not decode; kChosen when id is above zero or new
// or reuse is true. Example: new = false, reuse = false gives kNotChosen.
PublicIPv4Form publicIPv4FormChosen(const fw::Value& v) {
  if (v.IsNull()) return PublicIPv4Form::kNotChosen;
  if (v.IsUnknown()) return PublicIPv4Form::kUndecided;
  publicIPv4Model m;
  if (!decodePublicIPv4(v, &m)) return PublicIPv4Form::kUndecided;
  if (m.ID.IsUnknown() || m.New.IsUnknown() || m.Reuse.IsUnknown()) return PublicIPv4Form::kUndecided;
  const bool chosen = (m.ID.IsKnown() && m.ID.ValueInt64() > 0) || (m.New.IsKnown() && m.New.ValueBool()) ||
                      (m.Reuse.IsKnown() && m.Reuse.ValueBool());
  return chosen ? PublicIPv4Form::kChosen : PublicIPv4Form::kNotChosen;
}

// A null value counts as fully known, so an absent attribute does not hold back a check that needs
// known values.
bool fullyKnown(const fw::Value& v) { return v.IsNull() || v.IsWhollyKnown(); }

// The length test comes first: an empty name or one over 64 bytes fails without running the
// pattern.
bool validCreateHostname(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return Matches(patterns().hostnamePattern, name);
}

// Lowercasing makes the test case-insensitive, so "MyAdministrator1" matches.
bool passwordHasForbiddenWord(std::string_view password) {
  return ToLowerSimple(password).find("administrator") != std::string::npos;
}

// Each limit that is missing or below 1 counts as 5000, and a missing limit takes the other's
// value before that. Examples: ceph absent and local 200 gives 200; ceph 100 and local 400 gives
// 400; ceph 0 and local 300 gives 5000, since ceph is present but below 1.
int64_t diskCapGB(const klapi::Pricing_Limits& limits) {
  const std::optional<int64_t>& ceph = limits.DiskGbCeph;
  const std::optional<int64_t>& local = limits.DiskGbLocal;
  auto orDefault = [](const std::optional<int64_t>& v) -> int64_t { return (!v.has_value() || *v < 1) ? 5000 : *v; };
  const int64_t a = orDefault(ceph.has_value() ? ceph : local);
  const int64_t b = orDefault(local.has_value() ? local : ceph);
  return std::max(a, b);
}

// Checks run in order and each adds its own error; only the empty public_ipv4 block returns at
// once, so the rest are not reported with it.
void validateCreationRules(const serverModel& m, fw::Diagnostics& diags) {
  const bool hasName = m.Name.IsKnown() && !m.Name.ValueString().empty();
  const bool hasPassword = m.Password.IsKnown() && !m.Password.ValueString().empty();
  const bool hasKeys = knownCount(m.SSHKeys) > 0 || knownCount(m.SSHPublicKeys) > 0;
  const bool hasNetworks = knownCount(m.Networks) > 0;
  const bool credentialsUndecided = m.Password.IsUnknown() || m.SSHKeys.IsUnknown() || m.SSHPublicKeys.IsUnknown();
  const PublicIPv4Form form = publicIPv4FormChosen(m.PublicIPv4);
  const bool decidable = form != PublicIPv4Form::kUndecided;
  const bool chosen = form == PublicIPv4Form::kChosen;
  // An undecided public_ipv4 makes networks count as undecided too, so the missing-network error
  // waits until the address choice is known.
  const bool networksUndecided = decidable ? m.Networks.IsUnknown() : true;

  if (!m.PublicIPv4.IsNull() && !chosen && decidable) {
    diags.AddAttributeError(
        fw::Path::Root("public_ipv4"), "Empty public_ipv4 block",
        "Give the id of an address you already hold, set new = true to take a fresh one, or set reuse = true to take "
        "one of your unused addresses. For a server with no public address, remove the block entirely: the platform "
        "rejects new = false and reuse = false, and an empty block would silently create the server without an "
        "address.");
    return;
  }
  // Fires only when no address is chosen and networks is known to be empty or null.
  if (!chosen && !hasNetworks && !networksUndecided) {
    diags.AddError("The server has no network",
                   "A server needs at least one network: set `public_ipv4` for a public address, or list private "
                   "networks in `networks` - or both. The platform rejects a request with neither "
                   "(`network_required`), and a server with no network card would be unreachable.");
  }
  // An unknown name defers this check, while a known empty name counts as no name.
  if ((hasPassword || hasKeys) && !hasName && !m.Name.IsUnknown()) {
    diags.AddError("The server has no name",
                   "Set `name`: the platform requires a hostname for every image except a router (`name_required`), "
                   "and this configuration asks for a password or SSH keys - that is, for a guest you are going to "
                   "log into.");
  }
  // hasName already holds only for a known, nonempty name, so ValueString is read safely here.
  if (hasName && !validCreateHostname(m.Name.ValueString())) {
    diags.AddAttributeError(
        fw::Path::Root("name"), "The name is not a valid host name",
        GoQuote(m.Name.ValueString()) +
            " cannot name a new server: a host name is up to 64 characters of parts separated by single dots, each "
            "part made of Latin letters, digits and hyphens and not starting or ending with a hyphen (for example "
            "web-1.example). The platform refuses it (invalid_request).");
  }
  if (hasPassword && passwordHasForbiddenWord(m.Password.ValueString())) {
    // The password itself never goes into a diagnostic.
    diags.AddAttributeError(
        fw::Path::Root("password"), "The password contains the word Administrator",
        "The platform refuses a server password that contains \"Administrator\" in any letter case "
        "(invalid_password): Windows rejects a password with the account name in it, and the login to the server "
        "would be lost. Choose another password.");
  }
  // Counting needs ssh_public_keys wholly known but ssh_keys only known as a set. Example: 12 in
  // ssh_keys and 9 in ssh_public_keys make 21 and fail.
  if (!m.SSHKeys.IsUnknown() && !m.SSHPublicKeys.IsUnknown() && fullyKnown(m.SSHPublicKeys)) {
    // Unknown elements of ssh_keys still count: each is one key.
    const size_t total = knownCount(m.SSHKeys) + knownCount(m.SSHPublicKeys);
    if (total > 20) {
      diags.AddAttributeError(fw::Path::Root("ssh_public_keys"), "Too many SSH keys",
                              "`ssh_keys` and `ssh_public_keys` together list " + std::to_string(total) +
                                  " keys; a server takes at most 20 (the platform refuses more as invalid_request).");
    }
  }
  // Judged only when password and both key lists are known or null; an unknown one may still
  // supply credentials.
  if (hasName && !hasPassword && !hasKeys && !credentialsUndecided) {
    diags.AddError("The server has neither a password nor SSH keys",
                   "Set `password`, or list `ssh_keys` or `ssh_public_keys`, or both. The platform rejects a named "
                   "server with neither (`credentials_required`): it would be billed without any way to log in. A "
                   "router is the only image that needs neither, and a router is not given a name either.");
  }
}

// Returns kUnjudged when the image is unknown or the image list cannot be read, kRouter for a
// catalog image of type router, and kOther in every other case, errors included; validateCatalog
// goes on to pricing checks only on kOther.
CatalogImage validateCatalogImage(const base::Context& ctx, klclient::Client& client, const serverModel& m,
                                  int64_t typeID, const std::string& typeName, fw::Diagnostics& diags) {
  if (!m.Image.IsKnown()) return CatalogImage::kUnjudged;
  const std::string& image = m.Image.ValueString();
  const fw::Path at = fw::Path::Root("image");
  // A "uiso-" image is refused without a catalog read, and a "utpl-" image passes without a
  // lookup.
  if (startsWith(image, "uiso-")) {
    diags.AddAttributeError(at, "ISO images cannot be used to create a server",
                            image +
                                " is an ISO image: it goes into the server's drive, it does not build a server. Create "
                                "the server from an operating system image, then insert the ISO through the API or "
                                "the client area.");
    return CatalogImage::kOther;
  }
  if (startsWith(image, "utpl-")) return CatalogImage::kOther;
  auto images = client.ImageListOnce(ctx, typeID);
  if (!images.ok()) {
    base::LogWarn("could not read the images of the server type to check the plan",
                  {{"error", images.error().Message()}});
    return CatalogImage::kUnjudged;
  }
  const klapi::Image* found = nullptr;
  // The first image with exactly this id is the one judged.
  for (const auto& im : *images) {
    if (im.Id == image) {
      found = &im;
      break;
    }
  }
  if (found == nullptr) {
    diags.AddAttributeError(at, "There is no such image for this server type",
                            "Image " + image + " is not in the catalog of server type " + typeLabel(typeID, typeName) +
                                ". The kalvora_images data source lists the images of a type, and kalvora_image finds "
                                "one by name.");
    return CatalogImage::kOther;
  }
  // An unknown password defers this; a null or empty one fails. The error does not return: the iso
  // check still runs, and validateCatalog stops on the error afterwards.
  if (found->Category == "windows" && !m.Password.IsUnknown() &&
      (m.Password.IsNull() || m.Password.ValueString().empty())) {
    diags.AddAttributeError(fw::Path::Root("password"), "A Windows server needs a password",
                            GoQuote(found->Name) + " (" + found->Id +
                                ") is a Windows image: the only way into it is the Administrator password, SSH keys "
                                "do not work on Windows. Set password. The platform refuses a Windows server without "
                                "one (credentials_required), with or without ssh_keys.");
  }
  const std::string& kind = found->Type.str();
  if (kind == "iso") {
    diags.AddAttributeError(at, "ISO images cannot be used to create a server",
                            GoQuote(found->Name) + " (" + found->Id +
                                ") is an ISO image of the platform: it goes into the server's drive, it does not "
                                "build a server. Pick an image of type os or marketplace.");
    return CatalogImage::kOther;
  }
  return kind == "router" ? CatalogImage::kRouter : CatalogImage::kOther;
}

// Adds errors only. A failed pricing read or absent limits skip every check; a cpu, memory or gpu
// limit that is missing or zero counts as none, while disk always has a cap from diskCapGB.
void validateCatalogLimits(const base::Context& ctx, klclient::Client& client, const serverModel& m, int64_t typeID,
                           const std::string& typeName, fw::Diagnostics& diags) {
  auto pricing = client.PricingGetOnce(ctx, typeID);
  if (!pricing.ok()) {
    base::LogWarn("could not read the prices of the server type to check the limits",
                  {{"error", pricing.error().Message()}});
    return;
  }
  if (!pricing->Limits.has_value()) return;
  const klapi::Pricing_Limits& lim = *pricing->Limits;
  auto tooLarge = [&](const char* attr, int64_t limit, const char* unit, int64_t asked, const char* limitName) {
    diags.AddAttributeError(fw::Path::Root(attr), "The server is larger than this server type allows",
                            "Server type " + typeLabel(typeID, typeName) + " allows at most " + std::to_string(limit) +
                                " " + unit + " per server, the configuration asks for " + std::to_string(asked) +
                                ". The limit is " + limitName +
                                " in the kalvora_server_type_pricing data source; the platform refuses a larger "
                                "server.");
  };
  if (lim.Cpu.value_or(0) > 0 && m.Cores.IsKnown() && m.Cores.ValueInt64() > *lim.Cpu) {
    tooLarge("cores", *lim.Cpu, "cores", m.Cores.ValueInt64(), "limits.cpu");
  }
  if (lim.RamGb.value_or(0) > 0 && m.MemoryMB.IsKnown()) {
    // Whole gigabytes rounded up, computed without the overflow of mb + 1023.
    const int64_t mb = m.MemoryMB.ValueInt64();
    // Example: 1025 MB is 1 GB with 1 MB left over, so 2 GB; 2048 MB is exactly 2 GB.
    int64_t gb = mb / 1024;
    if (mb % 1024 > 0) ++gb;
    // gb never exceeds INT64_MAX / 1024 + 1, so a limit it passes is small
    // enough to be shown in megabytes.
    if (gb > *lim.RamGb) tooLarge("memory_mb", *lim.RamGb * 1024, "MB of memory", mb, "limits.ram_gb (in GB)");
  }
  if (m.DiskGB.IsKnown()) {
    const int64_t cap = diskCapGB(lim);
    if (m.DiskGB.ValueInt64() > cap) {
      tooLarge("disk_gb", cap, "GB of system disk", m.DiskGB.ValueInt64(),
               "limits.disk_gb_local / limits.disk_gb_ceph");
    }
  }
  if (lim.Gpus.value_or(0) > 0 && m.Gpus.IsKnown()) {
    int64_t sum = 0;
    bool judged = true;
    // Any unknown element or count stops the sum, and the limit is then not judged.
    for (const auto& e : m.Gpus.Elements()) {
      const fw::Value c = e.Attr("count");
      const std::optional<int64_t> counted = c.IsKnown() ? c.AsNumber().ToInt64() : std::nullopt;
      if (!e.IsKnown() || !counted.has_value()) {
        judged = false;
        break;
      }
      const int64_t n = counted.value_or(0);
      // Saturate: a sum that cannot be represented is above any limit.
      if (n > 0 && sum > std::numeric_limits<int64_t>::max() - n) {
        sum = std::numeric_limits<int64_t>::max();
      } else {
        sum += n;
      }
    }
    if (judged && sum > *lim.Gpus) tooLarge("gpus", *lim.Gpus, "graphics cards", sum, "limits.gpus");
  }
}

// The package matches after trimming and lowercasing, so " GPU-A100 " matches gpu-a100. Otherwise
// the error lists the type's package keys in sorted order; packages without a key are skipped, and
// a type with no gpu_packages is not checked.
void validateCatalogPackage(const base::Context& ctx, klclient::Client& client, const std::string& pkg, int64_t typeID,
                            const std::string& typeName, fw::Diagnostics& diags) {
  auto pricing = client.PricingGetOnce(ctx, typeID);
  if (!pricing.ok()) {
    base::LogWarn("could not read the prices of the server type to check the GPU package",
                  {{"error", pricing.error().Message()}});
    return;
  }
  if (!pricing->GpuPackages.has_value()) return;
  const std::string want = ToLowerSimple(TrimSpace(pkg));
  std::vector<std::string> keys;
  for (const auto& p : *pricing->GpuPackages) {
    if (!p.Key.has_value()) continue;
    if (ToLowerSimple(*p.Key) == want) return;
    keys.push_back(*p.Key);
  }
  std::sort(keys.begin(), keys.end());
  diags.AddAttributeError(fw::Path::Root("gpu_package"), "There is no such GPU package for this server type",
                          "GPU package " + GoQuote(pkg) + " is not sold on server type " + typeLabel(typeID, typeName) +
                              ". Packages of the type: " + joined(keys) +
                              ". The kalvora_server_type_pricing data source lists them under gpu_packages.");
}

// Plans without an id are skipped; the others are listed as "id name", sorted as text, so 10 comes
// before 9. A type with no plans refuses every plan id with an empty list.
void validateCatalogPlan(const base::Context& ctx, klclient::Client& client, int64_t planID, int64_t typeID,
                         const std::string& typeName, fw::Diagnostics& diags) {
  auto pricing = client.PricingGetOnce(ctx, typeID);
  if (!pricing.ok()) {
    base::LogWarn("could not read the prices of the server type to check the plan",
                  {{"error", pricing.error().Message()}});
    return;
  }
  std::vector<std::string> plans;
  for (const auto& p : pricing->Plans.value_or(std::vector<klapi::Plan>{})) {
    if (!p.Id.has_value()) continue;
    if (*p.Id == planID) return;
    std::string text = std::to_string(*p.Id);
    if (p.Name.has_value() && !p.Name->empty()) text += " " + *p.Name;
    plans.push_back(std::move(text));
  }
  std::sort(plans.begin(), plans.end());
  diags.AddAttributeError(fw::Path::Root("plan_id"), "There is no such plan for this server type",
                          "Plan " + std::to_string(planID) + " is not sold on server type " +
                              typeLabel(typeID, typeName) + ". Plans of the type: " + joined(plans) + ".");
}

// Runs only with a client and a known server type id; the first type with that id is used, and
// every type is listed in the error when none matches.
void validateCatalog(const base::Context& ctx, klclient::Client* client, const serverModel& m, fw::Diagnostics& diags) {
  if (client == nullptr || !m.ServerTypeID.IsKnown()) return;
  auto types = client->ServerTypeListOnce(ctx);
  if (!types.ok()) {
    base::LogWarn("could not read the server types to check the plan", {{"error", types.error().Message()}});
    return;
  }
  const int64_t typeID = m.ServerTypeID.ValueInt64();
  const klapi::ServerType* type = nullptr;
  std::vector<std::string> available;
  for (const auto& t : *types) {
    if (t.Id == typeID && type == nullptr) type = &t;
    available.push_back(typeLabel(t.Id, t.Name));
  }
  if (type == nullptr) {
    diags.AddAttributeError(fw::Path::Root("server_type_id"), "There is no such server type",
                            "Server type " + std::to_string(typeID) +
                                " is not available to this project. Available "
                                "types: " +
                                joined(available) + ". The kalvora_server_types data source lists them.");
    return;
  }
  const std::string& name = type->Name;
  const std::string label = typeLabel(typeID, name);
  // An unjudged image and a router image both end the checks here, so neither gets plan, package
  // or size checks.
  if (validateCatalogImage(ctx, *client, m, typeID, name, diags) != CatalogImage::kOther) return;
  // An image error, such as the Windows password one, also ends the checks.
  if (diags.HasError()) return;

  const bool packageSet = !m.GpuPackage.IsNull();
  const bool planSet = !m.PlanID.IsNull();
  const bool sizeSet = !m.Cores.IsNull() || !m.MemoryMB.IsNull() || !m.DiskGB.IsNull();
  // A pricing mode other than fixed, plans and sliders gets no further checks.
  const std::string& mode = type->PricingMode.str();
  if (mode == "fixed") {
    // Without a package, the error is general when plan or size was set instead, and points at
    // gpu_package when nothing was.
    if (m.GpuPackage.IsNull()) {
      if (planSet || sizeSet) {
        diags.AddError("On this server type the size is set by a GPU package",
                       "Server type " + label +
                           " is sold as GPU packages that set the whole server: set gpu_package and leave plan_id, "
                           "cores, memory_mb and disk_gb out.");
      } else {
        diags.AddAttributeError(fw::Path::Root("gpu_package"), "This server type needs a GPU package",
                                "Server type " + label +
                                    " is sold as GPU packages that set the whole server: set gpu_package. The "
                                    "packages are listed by the kalvora_server_type_pricing data source.");
      }
    } else if (m.GpuPackage.IsKnown()) {
      validateCatalogPackage(ctx, *client, m.GpuPackage.ValueString(), typeID, name, diags);
    }
  } else if (mode == "plans") {
    if (packageSet) {
      diags.AddAttributeError(fw::Path::Root("gpu_package"), "This server type does not sell GPU packages",
                              "Server type " + label + " is sold as plans: set plan_id instead of gpu_package.");
    } else if (sizeSet) {
      diags.AddError("On this server type the size is set by a plan",
                     "Server type " + label +
                         " is sold as plans: set plan_id and leave cores, memory_mb and disk_gb out - the plan sets "
                         "them.");
    } else if (m.PlanID.IsKnown()) {
      validateCatalogPlan(ctx, *client, m.PlanID.ValueInt64(), typeID, name, diags);
    } else if (m.PlanID.IsNull()) {
      diags.AddAttributeError(fw::Path::Root("plan_id"), "This server type needs a plan",
                              "Server type " + label +
                                  " is sold as plans: set plan_id. The plans of the type are listed by the "
                                  "kalvora_server_type_pricing data source.");
    }
  } else if (mode == "sliders") {
    if (planSet) {
      diags.AddAttributeError(fw::Path::Root("plan_id"), "This server type does not use plans",
                              "Server type " + label +
                                  " is sized by cores, memory_mb and disk_gb, not by a plan: remove plan_id. The "
                                  "platform refuses it as plan_not_supported.");
    }
    if (packageSet) {
      diags.AddAttributeError(
          fw::Path::Root("gpu_package"), "This server type does not sell GPU packages",
          "Server type " + label + " is sized by cores, memory_mb and disk_gb: remove gpu_package.");
    }
    // Limits are read only when nothing in diags is an error so far.
    if (!diags.HasError()) validateCatalogLimits(ctx, *client, m, typeID, name, diags);
  }
}

bool creationRulesOnPlan(const base::Context& ctx, klclient::Client* client, const serverModel& m,
                         fw::Diagnostics& diags) {
  // Collected apart so that only these diagnostics get the note and the result reflects these
  // checks alone, not errors already in diags.
  fw::Diagnostics fresh;
  validateCreationRules(m, fresh);
  if (!fresh.HasError()) validateCatalog(ctx, client, m, fresh);
  for (fw::Diagnostic d : fresh) {
    // Warnings pass through unchanged.
    if (d.severity == fw::Severity::kError) d.detail += kPlanNote;
    diags.Append(std::move(d));
  }
  return !fresh.HasError();
}

void validateTags(const serverModel& m, fw::Diagnostics& diags) {
  // An unknown set or one that does not convert to strings is not checked; otherwise the pair
  // duplicateTagSpelling finds is named in the error.
  if (!m.Tags.IsKnown()) return;
  auto labels = setToStrings(m.Tags);
  if (!labels.ok()) return;
  const auto dup = duplicateTagSpelling(*labels);
  if (!dup.has_value()) return;
  diags.AddAttributeError(
      fw::Path::Root("tags"), "Two spellings of the same label",
      "The configuration lists " + GoQuote(dup->earlier) + " and " + GoQuote(dup->later) +
          ". The platform compares labels case-insensitively and keeps ONE label, rewriting its spelling to whatever "
          "was sent last - so to the platform these two are the same label.\n\nSuch a configuration never converges: "
          "every apply rewrites the spelling, the next plan asks for the change again, and each apply on its own "
          "reports success. Leave one spelling.\n\nThis refusal also stops a plain terraform destroy, which plans the "
          "configuration first; to destroy without fixing it, run terraform destroy -refresh=false.");
}

}  // namespace provider
