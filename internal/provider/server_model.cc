/*
 * Builds the framework types of the nested attributes and turns a platform server record into the
 * serverModel that state records. applyServer writes each reported field by one of a few rules:
 * taken as reported; taken when non-empty or non-zero, else the model's value kept with an unknown
 * made null; or null when the record gives none. recordedName decides the name and poweredOn the
 * power. overlayPlanned runs after an update's read-back and lets known planned sizes, plan,
 * labels and power win. Each type function builds its type once in a function-local static and
 * returns a reference to it.
 */
#include "internal/provider/server_model.h"

#include <map>
#include <utility>

#include "tfplugin/framework/data.h"

namespace provider {

namespace fw = framework;
namespace ft = framework::types;

// Built on the first call and shared by reference afterwards; applyServer and the tests build
// their card objects against this type.
const fw::Type& gpuCardAttrTypes() {
  static const fw::Type t = fw::Type::Object({{"model", fw::Type::String()}, {"count", fw::Type::Number()}});
  return t;
}

// These six names must match, name for name, the object that ipsToList builds for each address.
const fw::Type& serverIPAttrTypes() {
  static const fw::Type t = fw::Type::Object({{"id", fw::Type::Number()},
                                              {"address", fw::Type::String()},
                                              {"netmask", fw::Type::String()},
                                              {"prefix", fw::Type::String()},
                                              {"gateway", fw::Type::String()},
                                              {"primary", fw::Type::Bool()}});
  return t;
}

// decodePublicIPv4 reads objects of this shape into publicIPv4Model, whose Bind uses the same
// three names.
const fw::Type& publicIPv4AttrTypes() {
  static const fw::Type t =
      fw::Type::Object({{"id", fw::Type::Number()}, {"new", fw::Type::Bool()}, {"reuse", fw::Type::Bool()}});
  return t;
}

namespace {

// "Keep": the model's value stays, except that an unknown becomes null, so
// that no unknown survives into a state write.
template <class S>
void keep(S& field) {
  if (field.IsUnknown()) field = S::Null();
}

// A non-empty reported string wins. An absent or empty one leaves the model's value, and only an
// unknown turns into null. Example: cur "a" with v "" gives "a"; cur unknown with v nullopt gives
// null.
ft::String knownOrKeep(const ft::String& cur, const std::optional<std::string>& v) {
  if (v.has_value() && !v->empty()) return ft::StringValue(*v);
  if (cur.IsUnknown()) return ft::String::Null();
  return cur;
}

// Same rule for a plain string, where "" stands for not reported.
ft::String knownOrKeep(const ft::String& cur, const std::string& v) {
  if (!v.empty()) return ft::StringValue(v);
  if (cur.IsUnknown()) return ft::String::Null();
  return cur;
}

// Zero counts as not reported: with cur 2 and v 0 the result is 2, which is how a record with
// cores 0 keeps the model's cores.
ft::Int64 knownOrKeep(const ft::Int64& cur, const std::optional<int64_t>& v) {
  if (v.has_value() && *v != 0) return ft::Int64Value(*v);
  if (cur.IsUnknown()) return ft::Int64::Null();
  return cur;
}

// Unlike knownOrKeep, this never keeps the model's value: an empty report gives null whatever was
// there before.
ft::String knownOrNull(const std::string& v) {
  if (v.empty()) return ft::String::Null();
  return ft::StringValue(v);
}

}  // namespace

// An empty vector gives a known empty set, not null.
fw::Value tagsToSet(const std::vector<std::string>& tags) { return fw::StringSet(tags); }

// Every field of each address is copied as it is, empty strings included, so an address with no
// text still yields a known empty string rather than null.
fw::Value ipsToList(const std::vector<klapi::Ip>& ips) {
  std::vector<fw::Value> elems;
  elems.reserve(ips.size());
  for (const auto& ip : ips) {
    elems.push_back(fw::Value::Object(serverIPAttrTypes(), {{"id", fw::Value::Int(ip.Id)},
                                                            {"address", fw::Value::String(ip.Address)},
                                                            {"netmask", fw::Value::String(ip.Netmask)},
                                                            {"prefix", fw::Value::String(ip.Prefix)},
                                                            {"gateway", fw::Value::String(ip.Gateway)},
                                                            {"primary", fw::Value::Bool(ip.Primary)}}));
  }
  return fw::Value::List(serverIPAttrTypes(), std::move(elems));
}

// Null, unknown and non-object values are refused before reading, so Bind only ever sees an
// object. Binding errors go to a local Diagnostics that is then dropped; the caller learns of them
// only through false, and out may already be partly filled by then.
bool decodePublicIPv4(const fw::Value& v, publicIPv4Model* out) {
  if (!v.IsKnown() || v.type().kind() != fw::Type::Kind::kObject) return false;
  fw::Diagnostics diags;
  const std::string what = "Value";
  fw::ModelReader r(v, fw::Path::Root("public_ipv4"), what, diags);
  out->Bind(r);
  return !diags.HasError();
}

// Transitional statuses beat the flag: "shutdown" or "stopping" gives false, "starting" gives
// true, and any other status falls back to rec.Power. Example: status "starting" with Power false
// reads as on.
bool poweredOn(const klapi::Server& rec) {
  const std::string& status = rec.Status.str();
  if (status == "shutdown" || status == "stopping") return false;
  if (status == "starting") return true;
  return rec.Power;
}

// Precedence runs from a known planned name, to the marked name, to a non-empty reported name, to
// the model's previous name with an unknown made null. An unknown or null planned name falls
// through to the next step.
ft::String recordedName(const ft::String& had, const std::string& reported, const nameClaims& claims) {
  if (claims.planned.IsKnown()) return claims.planned;
  if (claims.marked.has_value()) return ft::StringValue(*claims.marked);
  return knownOrKeep(had, reported);
}

void serverModel::applyServer(const klapi::Server& rec, bool powerAndLabels, const nameClaims& claims) {
  ID = ft::Int64Value(rec.Id);
  Name = recordedName(Name, rec.Name, claims);
  const std::string& status = rec.Status.str();
  Status = ft::StringValue(status);
  IsRouter = ft::BoolValue(rec.IsRouter);
  // Without the flag the planned power stays, and only an unknown is made null, so state never
  // holds an unknown here.
  if (powerAndLabels) {
    Started = ft::BoolValue(poweredOn(rec));
  } else {
    keep(Started);
  }
  // Zero sizes count as not reported and leave the model's value.
  Cores = knownOrKeep(Cores, rec.Cores);
  MemoryMB = knownOrKeep(MemoryMB, rec.MemoryMb);
  DiskGB = knownOrKeep(DiskGB, rec.DiskGb);
  // A plan is reported whenever the server has one, 0 included; a server
  // without one has none, whatever the model said before.
  PlanID = rec.PlanId.has_value() ? ft::Int64Value(*rec.PlanId) : ft::Int64::Null();

  // A non-empty card list from the record replaces the cards wholesale, in record order. A card
  // with an empty or absent model gets a null model, and an absent count gets a null count.
  if (rec.Gpus.has_value() && !rec.Gpus->empty()) {
    std::vector<fw::Value> cards;
    for (const auto& g : *rec.Gpus) {
      fw::Value model = (g.Model.has_value() && !g.Model->empty()) ? fw::Value::String(*g.Model)
                                                                   : fw::Value::Null(fw::Type::String());
      fw::Value count = g.Count.has_value() ? fw::Value::Int(*g.Count) : fw::Value::Null(fw::Type::Number());
      cards.push_back(fw::Value::Object(gpuCardAttrTypes(), {{"model", model}, {"count", count}}));
    }
    GpuCards = fw::Value::List(gpuCardAttrTypes(), std::move(cards));
  } else if (GpuCards.IsNull() || GpuCards.IsUnknown()) {
    GpuCards = fw::Value::List(gpuCardAttrTypes(), {});
  }
  // Otherwise the cards stay: a reinstall briefly reports none.

  GpuPackage = knownOrKeep(GpuPackage, rec.GpuPackage);
  CurrentHost = knownOrKeep(CurrentHost, rec.Host);
  // An absent disk type is passed as an empty optional so that the same keep rule applies.
  DiskType = rec.DiskType.has_value() ? knownOrKeep(DiskType, rec.DiskType->str())
                                      : knownOrKeep(DiskType, std::optional<std::string>());
  ServerTypeID = knownOrKeep(ServerTypeID, rec.ServerTypeId);
  ServerType = knownOrKeep(ServerType, rec.ServerType);
  Image = knownOrKeep(Image, rec.Image);
  ImageName = knownOrKeep(ImageName, rec.ImageName);
  AdminUser = knownOrKeep(AdminUser, rec.AdminUser);
  IPv4 = knownOrNull(rec.Ipv4);
  IPv6 = knownOrNull(rec.Ipv6);
  PendingReboot = ft::BoolValue(rec.PendingReboot);

  // With the flag set, the reported labels replace the set, and none reported gives a known empty
  // set. Without it, only an unknown set is nulled, and it keeps its set-of-string type.
  if (powerAndLabels) {
    Tags = tagsToSet(rec.Tags.value_or(std::vector<std::string>{}));
  } else if (Tags.IsUnknown()) {
    Tags = fw::Value::Null(fw::Type::Set(fw::Type::String()));
  }

  // Addresses are rewritten from the record on every call, and an absent list gives a known empty
  // list.
  IPs = ipsToList(rec.Ips.value_or(std::vector<klapi::Ip>{}));
}

// Only known planned values replace the ones read back; an unknown or null planned value leaves
// what applyServer wrote. The name is not touched here.
void serverModel::overlayPlanned(const serverModel& planned) {
  if (planned.Cores.IsKnown()) Cores = planned.Cores;
  if (planned.MemoryMB.IsKnown()) MemoryMB = planned.MemoryMB;
  if (planned.DiskGB.IsKnown()) DiskGB = planned.DiskGB;
  if (planned.PlanID.IsKnown()) PlanID = planned.PlanID;
  if (planned.Tags.IsKnown()) Tags = planned.Tags;
  if (planned.Started.IsKnown()) Started = planned.Started;
}

}  // namespace provider
