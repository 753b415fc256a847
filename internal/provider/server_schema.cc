/*
 * Builds the Terraform schema of the server resource: every attribute with its type, its
 * description, its validators and its plan modifiers, plus the `timeouts` block. The long
 * descriptions are constants in an anonymous namespace, and `statusDescription` builds the text
 * for `status` from a fixed list. `sshPublicKeyLineValidator` checks each element of
 * `ssh_public_keys` against a length range and a line pattern, and `sshKeyCommentOk` checks the
 * comment part. `serverSchema` builds a fresh schema on each call and returns it by value. Fields
 * carrying a `replaceUnlessAdopted...` modifier plan a replacement when they change, while
 * `UseStateForUnknown`-style modifiers keep prior values in plans.
 */
#include "internal/provider/server_schema.h"

#include <memory>
#include <vector>

#include "internal/provider/patterns.h"
#include "internal/provider/planmod.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/server_model.h"
#include "internal/provider/shared_validators.h"
#include "internal/provider/unicode.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;
namespace pm = framework::planmodifier;
namespace sv = framework::stringvalidator;
namespace iv = framework::int64validator;

namespace {

// The error message for `plainName` in `serverSchema`, shared by `image`, the GPU `model` and
// `gpu_package`.
const char* kPlainName = "must contain only Latin letters, digits, dash and underscore";

// The error detail `sshPublicKeyLineValidator::Validate` reports for any rejected element. It
// holds no part of the rejected value, so the diagnostic can be printed for a sensitive attribute.
const char* kKeyLineDetail =
    "Each element of ssh_public_keys must be one OpenSSH public key on a single line, 32 to 8192 characters: a "
    "supported key type in lower case (ssh-ed25519, ssh-rsa, ecdsa-sha2-nistp256, ecdsa-sha2-nistp384, "
    "ecdsa-sha2-nistp521; DSA keys, ssh-dss, are not accepted), a single space and the base64 key material, then an "
    "optional comment after a space; no control characters anywhere in the line (a tab between the key and the "
    "comment too), no line separators or U+FFFE/U+FFFF, and no \": \" or trailing \":\" in the comment (cloud-init "
    "would read the key as a field name) - the line of a .pub file. The value is not repeated here because the field "
    "is sensitive.";

// Builds the status text on each call. The statuses are joined in array order, each in backticks
// and separated by ", ", so the first two read "`running`, `stopped`". The two sentences about
// `unknown` follow the list.
std::string statusDescription() {
  static const char* values[] = {"running",  "stopped",        "paused",    "suspended", "starting",   "stopping",
                                 "shutdown", "rebooting",      "resetting", "reset",     "creating",   "rebuild",
                                 "removing", "resize",         "updating",  "backup",    "templating", "migrated",
                                 "rollback", "pending_reboot", "recovery",  "error",     "unknown"};
  std::string out = "Lifecycle status of the server. The set is closed - safe to branch on directly: ";
  // `first` keeps a separator from appearing before the first value.
  bool first = true;
  for (const char* v : values) {
    if (!first) out += ", ";
    first = false;
    out += "`";
    out += v;
    out += "`";
  }
  out += ".\n\n`unknown` means the platform could not name the status, and is NOT an error; ";
  out += "there is no need to recreate the server because of it.";
  return out;
}

// `sibling` resolves against the parent of the attribute being validated, so inside `public_ipv4`
// the call `sibling("new")` names `public_ipv4.new`. `root` names a top-level attribute such as
// `plan_id`.
fw::Expression sibling(const char* name) { return fw::Expression::MatchRelative().AtParent().AtName(name); }
fw::Expression root(const char* name) { return fw::Expression::MatchRoot(name); }

// Text descriptions of the attributes whose facts do not fit on one line.
const char* kResourceDesc =
    "A server in the Kalvora project.\n\n"
    "The size is set in one of two ways, decided by the server type. A type sold as plans requires `plan_id`; there "
    "`cores`, `memory_mb` and `disk_gb` are set by the plan. A type sized by sliders requires all three numbers "
    "(`cores`, `memory_mb`, `disk_gb`) and refuses `plan_id`. Which types exist, and the mode of each, comes from "
    "`GET /v1/server-types` and differs per project, so the provider names no types or locations.";

const char* kNetworksDesc =
    "Private networks attached AT CREATION, no more than eight. The network cards of an existing server are a "
    "separate resource (`kalvora_network_interface`), so editing this field replaces the server. The field is not "
    "reconciled with state: the server record does not report networks, and deriving them from the card list would "
    "report cards added by a separate resource as drift.\n\n"
    "At least one network is required: this field or `public_ipv4`, or both. That is refused at plan time, and by the "
    "platform (`network_required`).\n\n"
    "The rules for a new server (this field, `name`, `password`, `ssh_keys`, the type, the image and the plan) are "
    "checked whenever a plan creates a server - the new server of a replacement too - and again on apply before "
    "anything is ordered. A value known only during apply is checked only then, and in a replacement that is after "
    "the old server is destroyed, which the plan warns about. The safe way is to apply the source resource first "
    "(`terraform apply -target=...`). `create_before_destroy` helps only when it is set on the server and on every "
    "resource taking `server_id` from it (see the guide \"A project end to end\").\n\n"
    "A plain `terraform destroy` plans the configuration first, and a server no longer in state is planned as new, "
    "so a configuration without a network stops the destroy: run `terraform destroy -refresh=false`, or remove the "
    "server from the configuration.";

const char* kPublicIPv4Desc =
    "The public IPv4 address, in exactly one of three forms: `id` of an address the project holds, `new = true` for "
    "a fresh one, or `reuse = true` for one of the project's unused addresses. Omit the block for no public "
    "address.\n\n"
    "On destruction: with `new = true` the address goes back to the platform's shared pool - it is not billed any "
    "more and cannot be taken back. A replacement releases it before the new server is created, and the new server "
    "takes a free pool address that may or may not be the same one; the plan warns for a change in the "
    "configuration, not for `-replace` or `taint`. The platform then releases every public address attached to the "
    "server at that moment, including one attached outside the configuration. With `id` and `reuse` the address "
    "stays with the project, billed, until it is released (with `id` that is usually a `kalvora_ip` resource, which "
    "destroy releases and which moves to the new server on replacement); an address `reuse` had to allocate is kept "
    "too. Without the block (an imported server included) addresses are kept. Versions 0.7.0 and later behave so; "
    "0.6.0 and earlier sent no choice, and the platform then released every address.\n\n"
    "Changing the form on an existing server replaces it (a new server from the image, the old disks erased). "
    "Removing the block replaces nothing. Adding the block to a server Terraform created replaces it, except on a "
    "server taken over with `terraform import`, until the first successful apply whose plan shows a change for it "
    "(that apply ends the allowance even when it only records values in state).\n\n"
    "A switch from `new = true` to `reuse`, or to `id` of the server's own address, is refused at plan time, because "
    "the replacement would release that address first. To keep it, remove the block, import the address as a "
    "`kalvora_ip` and give the server `depends_on` on it (the guide \"Public addresses and what they cost\" gives the "
    "steps). That dependency, like `id = kalvora_ip.<name>.id`, also makes `terraform destroy "
    "-target=kalvora_ip.<name>` delete the server with its disks; to release only the address, first remove "
    "`depends_on` (or the block) and apply, then take the address off `net0` outside Terraform (`PATCH "
    "/v1/servers/{id}/network-interfaces/net0` with an empty `ips` list, or the client area; a running server "
    "restarts once and is left without a public IPv4 address), then remove the `kalvora_ip` and apply. With no "
    "`kalvora_ip` (a server with `new = true`) release it with `DELETE /v1/ips/{id}`. A `kalvora_ip` written without "
    "`terraform import` takes a NEW billed address. No resource manages `net0` for taking addresses off it.\n\n"
    "A switch from `new = true` to `id` of another address is planned with a warning (the old address goes back to "
    "the shared pool); from `reuse` or `id` to another form the old address stays with the project, billed.\n\n"
    "A block naming more than one form is refused at plan time even when the extra field is `false` (`id = 5` with "
    "`new = false`); the platform itself only rejects more than one TRUE form.";

const char* kReuseDesc =
    "Take one of the project's unused addresses: the free one with the lowest ID, from the pools of the chosen "
    "server type. If none is free, a new address is allocated and billed, as with `new = true`. Which one was taken "
    "shows in `ips` after creation.";

const char* kSSHKeysDesc =
    "Keys from the pool of the project's owner (`GET /v1/ssh-keys`) installed at creation, no more than twenty. Not "
    "reconciled with state: the server record does not report installed keys. Changing the list never recreates or "
    "touches the server; it is only recorded in state, and the plan warns. Removed keys stay in the guest and added "
    "keys are not installed (add them with `POST /v1/servers/{id}/actions/add-ssh-keys`, remove them in the guest's "
    "`~/.ssh/authorized_keys`). The usual cause, a `kalvora_ssh_key` renamed or recreated with a new ID and the same "
    "material, needs nothing.";

const char* kSSHPublicKeysDesc =
    "Public keys as text, one OpenSSH public key line per element (the line of a `.pub` file), installed at creation "
    "and not added to the owner's key pool (`GET /v1/ssh-keys`, which every project of the account can list and "
    "delete from): for keys that must stay with one server. Together with `ssh_keys` no more than twenty. DSA keys "
    "(`ssh-dss`) are not accepted (the hypervisors run OpenSSH 10). No control characters anywhere (a tab between "
    "key and comment too), no line separators or U+FFFE/U+FFFF, and no `: ` or trailing `:` in the comment "
    "(cloud-init would read the key as a field name). Sensitive, so the plan does not print them. Not reconciled "
    "with state: the server record reports installed keys as fingerprints only. Changing the set never recreates or "
    "touches the server; only state records it, and the plan warns. To add a key to a running server call `POST "
    "/v1/servers/{id}/actions/add-ssh-keys` with `ssh_public_keys`; to give it a new set, reinstall with `POST "
    "/v1/servers/{id}/actions/rebuild` and `ssh_public_keys`.";

const char* kPasswordDesc =
    "Administrator password inside the guest: Latin letters and digits, 12 to 64 characters, with an upper-case "
    "letter, a lower-case letter and a digit, and without the word `Administrator` in any letter case (Windows "
    "refuses a password containing the account name). The set is narrow because the password is typed in the server "
    "console with a US keyboard layout.\n\n"
    "A Windows server needs a password in any case (SSH keys do not work on Windows). Set either the password or "
    "keys (`ssh_keys`, `ssh_public_keys`): a server with neither is unreachable, and the platform rejects it "
    "(`credentials_required`). The provider asks for one of the two at plan time whenever the configuration names "
    "`name` (a router is the only image that needs neither, and a router is not given a name).\n\n"
    "Write-only: it goes neither into the plan nor into state, the API does not return it, and it is applied only at "
    "creation.";

const char* kSetupDesc =
    "Application settings for marketplace images; the expected keys are listed with the image. Write-only, because "
    "some are application passwords and the state file keeps everything in clear text: they go neither into the "
    "plan nor into state. The platform does not return them, and they are applied only at creation.";

const char* kNameDesc =
    "Host name of the server. Required for every image except a router (the platform names a router itself and does "
    "not allow renaming it). The name of a NEW server is a host name: parts separated by single dots, each of Latin "
    "letters, digits and hyphens, not starting or ending with a hyphen (`web-1.example`; not `a..b`, not `a.-b`). "
    "That is checked by the plan of a new server, while a rename is checked by the platform. The provider asks for "
    "the name at plan time whenever the configuration also names `password` or `ssh_keys`; a configuration with no "
    "name, no password and no keys is left to the platform, which answers `name_required` itself.";

const char* kDiskDesc =
    "System disk in gigabytes - never the sum of all disks (data disks are their own resource, `kalvora_disk`). It "
    "only grows: the platform cannot shrink a disk and rejects a smaller size.";

const char* kPlanDesc =
    "A ready-made plan, only for types sold as plans. A plan change goes only up and only on a stopped server: the "
    "provider stops the server and starts it again if it was running. A change the platform refuses anyway (no such "
    "plan, a smaller one) is refused before the server is stopped. To move to a smaller plan the server must be "
    "recreated.";

const char* kGpusDesc =
    "Graphics cards on a type where the user picks them, one entry per model: required on such a type, refused on "
    "others. `model` is the `key` from `gpu_models` of the type's pricing; naming a model twice adds the counts. How "
    "many cards one server may hold is `limits.gpus` of that pricing. The set cannot be changed on an existing "
    "server: a different set replaces the resource.";

const char* kGpuCardsDesc =
    "Graphics cards the platform reports, grouped by model. Filled on both shapes: it repeats `gpus`, or names the "
    "card of a package. During a reinstall the list reads empty, and the previous value is kept until the task is "
    "done.";

const char* kGpuPackageDesc =
    "The GPU package of a type sold as one, defining card, cores, memory and system disk together: required on such "
    "a type, refused on others. The value is the `key` of `gpu_packages` in the type's pricing. Such a server never "
    "changes size, so a different package means a different server.";

const char* kDiskTypeDesc =
    "Storage class of the system disk on a type with graphics cards: `local` (the host's own disk) or `ceph` (shared "
    "storage). The platform's default is `local`. Refused on types where the class is part of the type. The disk "
    "limit differs by class (see `limits` in the type's pricing). Chosen at creation only.";

const char* kHostDesc =
    "The host to place the server on, by its label (`node-1`), taken from the `kalvora_server_type_hosts` data "
    "source. Omitted, the platform picks. Accepted only on types that name their hosts. A chosen host with no room is "
    "refused: the server is never placed elsewhere silently. It cannot be changed on an existing server (a different "
    "host replaces the resource); where the server runs now is `current_host`.";

const char* kCurrentHostDesc =
    "The host the server runs on now, by label. Null on types that do not name hosts, and while a server is built "
    "with no cards reserved yet. Observed, not declared: an operator's move changes it, and Terraform does not move "
    "the server back. During a reinstall it reads empty for a while, and the previous value is kept until the task "
    "is done.";

const char* kStartedDesc =
    "Whether the server is powered on, with three values: `true` keeps it on, `false` keeps it off, and not set "
    "means power is not managed (otherwise a run would power on a server the user shut down and resume the charges "
    "for CPU and memory). A server the platform is starting (`status` is `starting`) reads as `true`, one it is "
    "stopping (`stopping`, `shutdown`) as `false`. If a start never completes, the server keeps reading `true` while "
    "`status` stays `starting`, and Terraform does not start it again.";

const char* kTagsDesc =
    "The user's labels. Not set: left alone. Set: their set is brought to the configuration's, and an empty list "
    "removes all. No more than ten per server, counting those created in the client area. The platform compares "
    "labels case-insensitively and rewrites the spelling of an existing one to what was sent. Platform labels (those "
    "with `qv-`) are not shown and cannot be changed. A configuration listing two spellings of one label (for "
    "example `prod` and `Prod`) can never converge and is refused at plan time naming both spellings, while "
    "different labels that merely differ in case (`LLM` and `gpu`) are fine. A plain `terraform destroy` stops on "
    "this refusal too: fix the spelling, or destroy with `terraform destroy -refresh=false`.";

// A read-only string with a description, with no validators and no plan modifiers. It is used for
// the plain computed fields near the end of the schema.
fw::Attribute computedString(const char* desc) { return described(fw::StringAttribute().Computed(), desc); }

}  // namespace

// The short validator description carries only the rules, never the value.
std::string sshPublicKeyLineValidator::Description() const {
  return "one OpenSSH public key on a single line, 32 to 8192 characters";
}

// Returns true unless the trimmed line is invalid UTF-8, holds a control character, or has a
// comment containing ": " or ending in ":". The comment is whatever follows the second space. In
// "ssh-ed25519 AAAA user@host" the spaces sit at 11 and 16, so the comment is "user@host", which
// passes, while a comment "db: main" fails.
bool sshKeyCommentOk(std::string_view line) {
  const std::string_view s = TrimSpace(line);
  if (!fw::ValidUTF8(s)) return false;
  // This runs on the whole line before the split, so it also catches a tab between the key
  // material and the comment.
  if (Matches(patterns().controlCharPattern, s)) return false;
  // Split at single spaces into at most three parts: type, material, comment.
  const size_t first = s.find(' ');
  // With no space, or only one, the line has no comment and passes here. The shape of the type and
  // the material is left to `sshKeyLinePattern`.
  if (first == std::string_view::npos) return true;
  const size_t second = s.find(' ', first + 1);
  if (second == std::string_view::npos) return true;
  const std::string_view comment = s.substr(second + 1);
  if (comment.empty()) return true;
  // `back()` is reached only for a non-empty comment.
  return comment.find(": ") == std::string_view::npos && comment.back() != ':';
}

// An unknown element passes without a check. Only a value known at validation time is judged here.
void sshPublicKeyLineValidator::Validate(const fw::ValidatorRequest& req, fw::ValidatorResponse& resp) const {
  const fw::Value& v = req.config_value;
  if (!v.IsKnown()) return;
  const std::string& raw = v.AsString();
  std::string_view trimmed = raw;
  while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n')) trimmed.remove_suffix(1);
  // The line must be 32 to 8192 characters long: 31 fails and 8192 passes. It must also match
  // `sshKeyLinePattern` and pass `sshKeyCommentOk`.
  const bool ok = trimmed.size() >= 32 && trimmed.size() <= 8192 && Matches(patterns().sshKeyLinePattern, raw) &&
                  sshKeyCommentOk(trimmed);
  // One error is added per bad element, at that element's path, with the fixed detail text.
  if (!ok) resp.diagnostics.AddAttributeError(req.path, "Not an OpenSSH public key", kKeyLineDetail);
}

fw::Schema serverSchema() {
  fw::Schema s;
  s.version = 0;
  describedBlock(s, kResourceDesc);
  auto& a = s.block.attributes;
  // The lambda builds a new regex validator on each call, so each attribute that uses it gets its
  // own instance.
  const auto plainName = [] { return sv::RegexMatches("^[A-Za-z0-9_-]+$", kPlainName); };
  // For each of `cores`, `memory_mb` and `disk_gb`, in that order, `sizesOf` lists the other two
  // size attributes: `cores` pairs with `memory_mb` and `disk_gb`. Its order must match
  // `sizeNames` below, because the loop indexes both with the same `i`.
  const std::vector<fw::Expression> sizesOf[3] = {
      {root("memory_mb"), root("disk_gb")}, {root("cores"), root("disk_gb")}, {root("cores"), root("memory_mb")}};

  // `UseStateForUnknown` keeps the known ID in every plan after creation instead of showing it as
  // unknown.
  a["id"] = described(fw::Int64Attribute().Computed(),
                      "Server ID. Stable identifier: use it in paths and to import the server.")
                .PlanModifiers({pm::UseStateForUnknown()});
  a["server_type_id"] = described(fw::Int64Attribute().Required(),
                                  "Server type. The platform cannot move an existing server to another type.")
                            .Validators({iv::AtLeast(1)})
                            .PlanModifiers({replaceUnlessAdoptedInt64()});
  a["image"] = described(fw::StringAttribute().Required(),
                         "Identifier of the image - exactly the one `GET /v1/server-types/{id}/images` reports. "
                         "Changing the image on an existing server means reinstalling the system; the provider "
                         "expresses that by replacing the resource.")
                   .Validators({sv::LengthBetween(4, 64), plainName()})
                   .PlanModifiers({replaceUnlessAdoptedString()});
  // The cap of eight matches the limit in `kNetworksDesc`. The set elements are numbers, and any
  // change goes through `replaceUnlessAdoptedSet`.
  a["networks"] = described(fw::SetAttribute(fw::Type::Number()).Optional(), kNetworksDesc)
                      .Validators({fw::setvalidator::SizeAtMost(8)})
                      .PlanModifiers({replaceUnlessAdoptedSet()});

  // Each of the three forms conflicts with the other two, and a conflict counts any set value, not
  // only true. So `id = 5` together with `new = false` is refused, as `kPublicIPv4Desc` states.
  std::map<std::string, fw::Attribute> ip;
  ip["id"] = described(fw::Int64Attribute().Optional(),
                       "ID of an address the project already holds. The address must be free and belong to the pool "
                       "serving the chosen server type.")
                 .Validators({iv::AtLeast(1), fw::ConflictsWith({sibling("new"), sibling("reuse")})});
  ip["new"] = described(fw::BoolAttribute().Optional(),
                        "Take a fresh address. It is billed while the server exists and goes back to the shared pool "
                        "when the server is destroyed or replaced (a replaced server takes a free address from the "
                        "shared pool, which may or may not be the same one).")
                  .Validators({fw::ConflictsWith({sibling("id"), sibling("reuse")})});
  ip["reuse"] = described(fw::BoolAttribute().Optional(), kReuseDesc)
                    .Validators({fw::ConflictsWith({sibling("id"), sibling("new")})});
  // The replace modifier sits on the whole block, so a change to any member of `public_ipv4` goes
  // through it.
  a["public_ipv4"] = described(fw::SingleNestedAttribute(std::move(ip)).Optional(), kPublicIPv4Desc)
                         .PlanModifiers({replaceUnlessAdoptedObject()});

  // There is no plan modifier here, so a change to the list is planned as an in-place update. The
  // cap of twenty applies to this set alone.
  a["ssh_keys"] = described(fw::SetAttribute(fw::Type::Number()).Optional(), kSSHKeysDesc)
                      .Validators({fw::setvalidator::SizeAtMost(20)});
  // `ValueStringsAre` runs `sshPublicKeyLineValidator` on every element. `Sensitive` keeps the
  // keys out of printed plans.
  a["ssh_public_keys"] =
      described(fw::SetAttribute(fw::Type::String()).Optional().Sensitive(), kSSHPublicKeysDesc)
          .Validators({fw::setvalidator::SizeAtMost(20),
                       fw::setvalidator::ValueStringsAre({std::make_shared<sshPublicKeyLineValidator>()})});
  // Each rule is a separate validator with its own message. "Passw0rdPassw0rd" passes all five
  // rules, while "password1234" fails only the upper-case rule. The word `Administrator` is not
  // checked by these validators.
  a["password"] = described(fw::StringAttribute().Optional().WriteOnly(), kPasswordDesc)
                      .Validators({sv::LengthBetween(12, 64),
                                   sv::RegexMatches("^[A-Za-z0-9]+$", "must consist of Latin letters and digits"),
                                   sv::RegexMatches("[a-z]", "must contain a lower-case Latin letter"),
                                   sv::RegexMatches("[A-Z]", "must contain an upper-case Latin letter"),
                                   sv::RegexMatches("[0-9]", "must contain a digit")});
  // Changing the licence flag goes through `replaceUnlessAdoptedBool`, like the image it belongs
  // with.
  a["accept_license"] = described(fw::BoolAttribute().Optional(),
                                  "Agreement to the Microsoft licence terms. Required for Windows images and refused "
                                  "for images without a paid licence.")
                            .PlanModifiers({replaceUnlessAdoptedBool()});
  // A write-only map of strings with no validators: the expected keys depend on the image.
  a["setup"] = described(fw::MapAttribute(fw::Type::String()).Optional().WriteOnly(), kSetupDesc);
  // `name` is Optional and Computed because the platform may supply the name itself, as it does
  // for a router. The pattern only allows a letter or digit at each end, with dashes and dots
  // inside.
  a["name"] = described(fw::StringAttribute().Optional().Computed(), kNameDesc)
                  .Validators({sv::LengthBetween(1, 64),
                               matchesPattern(patterns().serverNamePattern,
                                              "must start and end with a letter or a digit, and may contain a dash "
                                              "and a dot inside")});
  // The loop builds the three size attributes. `memory_mb` (`i == 1`) alone gets a minimum of 1024
  // and `wholeGigabytesValidator`, while the other two get a minimum of 1. Each size must come
  // with the other two unless a package is used, and each conflicts with `plan_id`.
  const char* sizeNames[3] = {"cores", "memory_mb", "disk_gb"};
  const char* sizeDescs[3] = {
      "Virtual cores. Only for types sized by sliders; on a type sold as plans this value is set by the plan.",
      "Memory in megabytes, which MUST be a multiple of 1024: internally the platform counts in gigabytes, and the "
      "remainder would be silently lost in the conversion.",
      kDiskDesc};
  for (int i = 0; i < 3; ++i) {
    fw::ValidatorList v;
    v.push_back(iv::AtLeast(i == 1 ? 1024 : 1));
    if (i == 1) v.push_back(wholeGigabytesValidator());
    v.push_back(sizeTogetherUnlessPackageValidator(sizesOf[i]));
    v.push_back(fw::ConflictsWith({root("plan_id")}));
    // The sizes are Optional and Computed, so a type sold as plans can report them without the
    // configuration naming them. `sizeUseStateForUnknownModifier` governs how their prior values
    // carry into plans.
    a[sizeNames[i]] = described(fw::Int64Attribute().Optional().Computed(), sizeDescs[i])
                          .Validators(std::move(v))
                          .PlanModifiers({sizeUseStateForUnknownModifier()});
  }
  // `plan_id` uses the same modifier as the sizes. Its conflict with them is declared on the size
  // attributes.
  a["plan_id"] = described(fw::Int64Attribute().Optional().Computed(), kPlanDesc)
                     .Validators({iv::AtLeast(1)})
                     .PlanModifiers({sizeUseStateForUnknownModifier()});

  // Each GPU entry names a model and a count from 1 to 16, and the list holds at most 16 entries.
  // A changed list goes through `replaceUnlessAdoptedList`.
  std::map<std::string, fw::Attribute> gpu;
  gpu["model"] = described(fw::StringAttribute().Required(), "Model key, for example `l40s`.")
                     .Validators({sv::LengthBetween(1, 40), plainName()});
  gpu["count"] = described(fw::Int64Attribute().Required(), "How many cards of this model, 1 to 16.")
                     .Validators({iv::Between(1, 16)});
  a["gpus"] = described(fw::ListNestedAttribute(std::move(gpu)).Optional(), kGpusDesc)
                  .Validators({fw::listvalidator::SizeAtMost(16)})
                  .PlanModifiers({replaceUnlessAdoptedList()});
  // `gpu_cards` is computed only. `UseStateForUnknown` carries the previous list into plans.
  std::map<std::string, fw::Attribute> card;
  card["model"] = fw::StringAttribute().Computed();
  card["count"] = fw::Int64Attribute().Computed();
  a["gpu_cards"] = described(fw::ListNestedAttribute(std::move(card)).Computed(), kGpuCardsDesc)
                       .PlanModifiers({pm::UseStateForUnknown()});
  // `gpu_package` conflicts with every size field, with `plan_id` and with `gpus`. Together with
  // the `plan_id` conflict on the sizes, this keeps the three ways of sizing apart.
  a["gpu_package"] =
      described(fw::StringAttribute().Optional().Computed(), kGpuPackageDesc)
          .Validators(
              {sv::LengthBetween(1, 40), plainName(),
               fw::ConflictsWith({root("cores"), root("memory_mb"), root("disk_gb"), root("plan_id"), root("gpus")})})
          .PlanModifiers({pm::UseStateForUnknown(), replaceUnlessAdoptedString()});
  // Only `local` and `ceph` are accepted. The attribute is Computed, so the platform's default can
  // fill it, and `UseStateForUnknown` carries that value forward.
  a["disk_type"] = described(fw::StringAttribute().Optional().Computed(), kDiskTypeDesc)
                       .Validators({sv::OneOf({"local", "ceph"})})
                       .PlanModifiers({pm::UseStateForUnknown(), replaceUnlessAdoptedString()});
  // The label must be `node-` followed by one to six digits: `node-1` passes and `node-1234567`
  // fails. A change goes through `replaceUnlessAdoptedString`.
  a["host"] = described(fw::StringAttribute().Optional(), kHostDesc)
                  .Validators({sv::RegexMatches("^node-[0-9]{1,6}$", "must be a host label such as node-1")})
                  .PlanModifiers({replaceUnlessAdoptedString()});
  // The current host is observed only. Its previous value is carried forward in plans.
  a["current_host"] =
      described(fw::StringAttribute().Computed(), kCurrentHostDesc).PlanModifiers({pm::UseStateForUnknown()});
  // There is no plan modifier, so when `started` is left unset the configuration stays null. This
  // is the "not managed" value of the three.
  a["started"] = described(fw::BoolAttribute().Optional().Computed(), kStartedDesc);
  // Each tag must be 1 to 50 characters of the allowed set and must pass
  // `noReservedTagPrefixValidator`. The set holds at most ten. Two spellings of one tag are not
  // checked by these validators.
  a["tags"] = described(fw::SetAttribute(fw::Type::String()).Optional().Computed(), kTagsDesc)
                  .Validators({fw::setvalidator::SizeAtMost(10),
                               fw::setvalidator::ValueStringsAre(
                                   {sv::LengthBetween(1, 50),
                                    sv::RegexMatches("^[A-Za-z0-9._-]+$",
                                                     "must consist of Latin letters, digits, dot, underscore and dash"),
                                    noReservedTagPrefixValidator()})});
  // The status text is built once per schema build by `statusDescription`.
  a["status"] = described(fw::StringAttribute().Computed(), statusDescription());
  a["ipv4"] = computedString("Primary public address. Empty when the server has none.");
  a["ipv6"] = computedString("Public IPv6 address.");
  a["image_name"] = computedString("Human-readable name of the image the server was built from.");
  a["server_type"] = computedString("Product name of the server type, for example `Vantor Server`.");
  a["is_router"] = described(fw::BoolAttribute().Computed(), "A router. Renaming and resizing are refused on it.");
  a["pending_reboot"] = described(fw::BoolAttribute().Computed(),
                                  "A change has been applied that the server needs a restart to pick up.");
  a["admin_user"] =
      computedString("Administrator account name inside the guest, for example `root` or `Administrator`.");

  // Each entry of `ips` describes one attached public address. Only `id` and `primary` carry
  // descriptions.
  std::map<std::string, fw::Attribute> addr;
  addr["id"] = described(fw::Int64Attribute().Computed(), "ID of the address. Use it to release the address.");
  addr["address"] = fw::StringAttribute().Computed();
  addr["netmask"] = fw::StringAttribute().Computed();
  addr["prefix"] = fw::StringAttribute().Computed();
  addr["gateway"] = fw::StringAttribute().Computed();
  addr["primary"] = described(fw::BoolAttribute().Computed(), "True for the server's primary address.");
  a["ips"] =
      described(fw::ListNestedAttribute(std::move(addr)).Computed(), "Public addresses attached to this server.");

  // The timeouts block is built from the template for `serverModel`, so it matches that model's
  // fields.
  s.block.blocks["timeouts"] = timeoutsBlock<serverModel>();
  return s;
}

}  // namespace provider
