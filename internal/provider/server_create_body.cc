/*
 * Turns the planned and configured server attributes into the body of a server order. Most fields
 * come from the plan and are set only when known; password and setup come from the configuration.
 * Lists and sets are converted element by element. Each unreadable element adds an attribute error
 * while conversion goes on, so one call reports every bad element. The caller must discard the
 * body when the returned diagnostics hold an error, and requestedIPID reads the same public_ipv4
 * block to find a named address id.
 */
#include "internal/provider/server_create_body.h"

#include <map>
#include <string>
#include <vector>

namespace provider {

namespace fw = framework;

namespace {

// Summary shared by every conversion error in this file.
const char* kConversion = "Value Conversion Error";

// The integers of a known set; an element that is not a known integer is a
// conversion error on the attribute.
std::vector<int64_t> int64s(const fw::Value& set, const char* attr, fw::Diagnostics& diags) {
  std::vector<int64_t> out;
  for (const auto& e : set.Elements()) {
    // An unknown element and a number that ToInt64 cannot give both become nullopt. The element is
    // skipped after the error, so the vector can be shorter than the set.
    std::optional<int64_t> n = e.IsKnown() ? e.AsNumber().ToInt64() : std::nullopt;
    if (!n.has_value()) {
      diags.AddAttributeError(fw::Path::Root(attr), kConversion,
                              "An element of " + std::string(attr) + " is not a known whole number.");
      continue;
    }
    out.push_back(*n);
  }
  return out;
}

std::vector<std::string> strings(const fw::Value& set, const char* attr, fw::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& e : set.Elements()) {
    if (!e.IsKnown()) {
      // The element may be a secret: it is not quoted.
      diags.AddAttributeError(fw::Path::Root(attr), kConversion,
                              "An element of " + std::string(attr) + " is not a known text.");
      continue;
    }
    out.push_back(e.AsString());
  }
  return out;
}

}  // namespace

std::pair<klapi::ServerCreateJSONRequestBody, fw::Diagnostics> buildCreateBody(const serverModel& plan,
                                                                               const serverModel& config) {
  klapi::ServerCreateJSONRequestBody body;
  fw::Diagnostics diags;
  // ServerTypeId and Image are always present in the body, as 0 and an empty string when the plan
  // has them unknown.
  body.ServerTypeId = plan.ServerTypeID.IsKnown() ? plan.ServerTypeID.ValueInt64() : 0;
  body.Image = plan.Image.IsKnown() ? plan.Image.ValueString() : std::string();
  if (plan.Name.IsKnown()) body.Name = plan.Name.ValueString();
  if (plan.Cores.IsKnown()) body.Cores = plan.Cores.ValueInt64();
  if (plan.MemoryMB.IsKnown()) body.MemoryMb = plan.MemoryMB.ValueInt64();
  if (plan.DiskGB.IsKnown()) body.DiskGb = plan.DiskGB.ValueInt64();
  if (plan.PlanID.IsKnown()) body.PlanId = plan.PlanID.ValueInt64();
  if (plan.GpuPackage.IsKnown()) body.GpuPackage = plan.GpuPackage.ValueString();
  if (plan.DiskType.IsKnown()) body.DiskType = klapi::ServerCreateJSONBodyDiskType(plan.DiskType.ValueString());
  if (plan.Host.IsKnown()) body.Host = plan.Host.ValueString();
  // An unknown or empty gpus list leaves the field unset instead of sending an empty list.
  if (plan.Gpus.IsKnown() && plan.Gpus.Length() > 0) {
    std::vector<klapi::ServerCreateJSONRequestBody_Gpus_Item> gpus;
    for (const auto& e : plan.Gpus.Elements()) {
      klapi::ServerCreateJSONRequestBody_Gpus_Item item;
      const fw::Value count = e.Attr("count");
      const fw::Value model = e.Attr("model");
      // A count that does not convert to a whole number becomes 0 without an error.
      if (count.IsKnown()) item.Count = count.AsNumber().ToInt64().value_or(0);
      if (model.IsKnown()) item.Model = model.AsString();
      gpus.push_back(std::move(item));
    }
    body.Gpus = std::move(gpus);
  }
  if (config.Password.IsKnown()) body.Password = config.Password.ValueString();
  if (plan.AcceptLicense.IsKnown()) body.AcceptLicense = plan.AcceptLicense.ValueBool();
  if (plan.Networks.IsKnown() && plan.Networks.Length() > 0) body.Networks = int64s(plan.Networks, "networks", diags);
  if (plan.SSHKeys.IsKnown() && plan.SSHKeys.Length() > 0) body.SshKeys = int64s(plan.SSHKeys, "ssh_keys", diags);
  if (plan.SSHPublicKeys.IsKnown() && plan.SSHPublicKeys.Length() > 0) {
    body.SshPublicKeys = strings(plan.SSHPublicKeys, "ssh_public_keys", diags);
  }
  // Only known setup values are copied; an unknown one is reported and left out of the map.
  if (config.Setup.IsKnown() && config.Setup.Length() > 0) {
    std::map<std::string, std::string> setup;
    for (const auto& [k, v] : config.Setup.Members()) {
      if (!v.IsKnown()) {
        // Setup values may be application passwords: only the key is named.
        diags.AddAttributeError(fw::Path::Root("setup").AtMapKey(k), kConversion,
                                "The value of setup key " + fw::GoQuote(k) + " is not a known text.");
        continue;
      }
      setup[k] = v.AsString();
    }
    body.Setup = std::move(setup);
  }
  if (plan.PublicIPv4.IsKnown()) {
    publicIPv4Model p;
    if (!decodePublicIPv4(plan.PublicIPv4, &p)) {
      diags.AddAttributeError(fw::Path::Root("public_ipv4"), kConversion, "public_ipv4 could not be read.");
    } else {
      klapi::ServerCreateJSONRequestBody_PublicIpv4 choice;
      // Exactly one choice is sent, in this order of precedence: an id wins over new = true, which
      // wins over reuse = true. For example, { id = 7, new = true } sends only id 7.
      if (p.ID.IsKnown()) {
        choice.Id = p.ID.ValueInt64();
      } else if (p.New.IsKnown() && p.New.ValueBool()) {
        choice.New = true;
      } else if (p.Reuse.IsKnown() && p.Reuse.ValueBool()) {
        choice.Reuse = true;
      } else {
        diags.AddAttributeError(
            fw::Path::Root("public_ipv4"), "Empty public_ipv4 block",
            "Give the id of an address you already hold, set new = true to take a fresh one, or set reuse = true to "
            "take one of your unused addresses. For a server with no public address, remove the block entirely: the "
            "platform rejects new = false and reuse = false, and an empty block would silently create the server "
            "without an address.");
      }
      // HasError covers every error so far, not just this block, so an earlier conversion error
      // also leaves PublicIpv4 unset.
      if (!diags.HasError()) body.PublicIpv4 = choice;
    }
  }
  return {std::move(body), std::move(diags)};
}

// Returns nothing when the block cannot be decoded, has an unknown id, or has an id of 0 or below;
// for example, id = 0 gives nullopt.
std::optional<int64_t> requestedIPID(const serverModel& m) {
  publicIPv4Model p;
  if (!decodePublicIPv4(m.PublicIPv4, &p)) return std::nullopt;
  if (!p.ID.IsKnown() || p.ID.ValueInt64() <= 0) return std::nullopt;
  return p.ID.ValueInt64();
}

}  // namespace provider
