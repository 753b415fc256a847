// The Terraform model of kalvora_server and the one writer that turns the
// platform's server record into it. Every server operation reads this model
// from configuration, plan or state and writes it back as state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "internal/klapi/records.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/timeouts.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

// The value of `public_ipv4`: exactly one form is meant to be chosen.
struct publicIPv4Model {
  framework::types::Int64 ID;
  framework::types::Bool New;
  framework::types::Bool Reuse;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("new", New);
    b("reuse", Reuse);
  }
};

// One element of `gpus` (declared) and of `gpu_cards` (reported).
struct gpuCardModel {
  framework::types::String Model;
  framework::types::Int64 Count;

  template <class B>
  void Bind(B& b) {
    b("model", Model);
    b("count", Count);
  }
};

// The element types of `gpu_cards` / `gpus` and of `ips`.
const framework::Type& gpuCardAttrTypes();
const framework::Type& serverIPAttrTypes();
const framework::Type& publicIPv4AttrTypes();

// What besides the platform's record decides the `name` state records.
// A rename shows in the platform's reads only after a while, so for a time
// the name just sent, or the one the `renamed` mark vouches for, is truer
// than the name read back.
struct nameClaims {
  // Update: the name the plan asked for, sent to the platform just before.
  framework::types::String planned = framework::types::String::Null();
  // Read: the name the `renamed` mark settles on (server_steps.h).
  std::optional<std::string> marked = std::nullopt;
};

struct serverModel {
  framework::types::Int64 ID;
  framework::types::Int64 ServerTypeID;
  framework::types::String Image;
  framework::Value Networks;       // set of number
  framework::Value PublicIPv4;     // object (publicIPv4Model)
  framework::Value SSHKeys;        // set of number
  framework::Value SSHPublicKeys;  // set of string
  framework::types::String Password;
  framework::types::Bool AcceptLicense;
  framework::Value Setup;  // map of string
  framework::types::String Name;
  framework::types::Int64 Cores;
  framework::types::Int64 MemoryMB;
  framework::types::Int64 DiskGB;
  framework::types::Int64 PlanID;
  framework::Value Gpus;      // list of gpuCardModel objects
  framework::Value GpuCards;  // list of gpuCardModel objects
  framework::types::String GpuPackage;
  framework::types::String DiskType;
  framework::types::String Host;
  framework::types::String CurrentHost;
  framework::types::Bool Started;
  framework::Value Tags;  // set of string
  framework::types::String Status;
  framework::types::String IPv4;
  framework::types::String IPv6;
  framework::types::String ImageName;
  framework::types::String ServerType;
  framework::types::Bool IsRouter;
  framework::types::Bool PendingReboot;
  framework::types::String AdminUser;
  framework::Value IPs;  // list of serverIPAttrTypes objects
  framework::timeouts::Field<{
      .create = std::chrono::minutes(30), .update = std::chrono::minutes(30), .remove = std::chrono::minutes(20)}>
      Timeouts;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("server_type_id", ServerTypeID);
    b("image", Image);
    b("networks", Networks);
    b("public_ipv4", PublicIPv4);
    b("ssh_keys", SSHKeys);
    b("ssh_public_keys", SSHPublicKeys);
    b("password", Password);
    b("accept_license", AcceptLicense);
    b("setup", Setup);
    b("name", Name);
    b("cores", Cores);
    b("memory_mb", MemoryMB);
    b("disk_gb", DiskGB);
    b("plan_id", PlanID);
    b("gpus", Gpus);
    b("gpu_cards", GpuCards);
    b("gpu_package", GpuPackage);
    b("disk_type", DiskType);
    b("host", Host);
    b("current_host", CurrentHost);
    b("started", Started);
    b("tags", Tags);
    b("status", Status);
    b("ipv4", IPv4);
    b("ipv6", IPv6);
    b("image_name", ImageName);
    b("server_type", ServerType);
    b("is_router", IsRouter);
    b("pending_reboot", PendingReboot);
    b("admin_user", AdminUser);
    b("ips", IPs);
    b("timeouts", Timeouts);
  }

  // Writes the platform's record into the model. With `powerAndLabels` set
  // (Read, Update, the second write of Create) `started` and `tags` come from
  // the record; clear, they keep the planned values (an unknown becomes null).
  // `name` follows recordedName with `claims`. What only the configuration
  // declares is never written from the record.
  void applyServer(const klapi::Server& rec, bool powerAndLabels, const nameClaims& claims = {});

  // After an update read the server back: the known planned sizes, plan,
  // labels and power win over what was read (the name: recordedName).
  void overlayPlanned(const serverModel& planned);
};

// The one rule for the `name` state records after the platform reported
// `reported` ("" when it gave none): a known planned name, else the name the
// mark settles on, else the platform's, else the name the model had (an
// unknown one becomes null).
framework::types::String recordedName(const framework::types::String& had, const std::string& reported,
                                      const nameClaims& claims);

// Whether the server counts as powered on: a status on its way down or up
// decides before the record's power flag, which lags behind it.
bool poweredOn(const klapi::Server& rec);

// The labels as a set; no list gives a known empty set.
framework::Value tagsToSet(const std::vector<std::string>& tags);
// One object per address in the record's order; none gives a known empty list.
framework::Value ipsToList(const std::vector<klapi::Ip>& ips);

// Decodes a known `public_ipv4` object; false when it is null, unknown or not
// an object of the expected shape.
bool decodePublicIPv4(const framework::Value& v, publicIPv4Model* out);

}  // namespace provider
