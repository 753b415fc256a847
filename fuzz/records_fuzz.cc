// Every response record decoded from any JSON: no crash, reader errors free
// of input bytes, and a decoded record written, read and written again gives
// the same text (nothing lost or invented on the way back to the platform).
// The first input byte picks the record; the rest is the answer body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "fuzz/json_vocabulary.h"
#include "fuzz/leak_check.h"
#include "internal/klapi/records.h"

namespace {

template <class R>
void RoundTrip(std::string_view body) {
  static const std::string vocabulary = fuzzcheck::JsonVocabulary();
  R first;
  if (base::Error err = first.UnmarshalJSON(body); !err.ok()) {
    // The record adds its member names; the reader's part must not quote the body.
    if (auto detail = err.As<json::ParseError>()) {
      fuzzcheck::AssertNoInputIn(detail->Message(), body, vocabulary);
    }
    return;
  }
  std::string written;
  if (!first.MarshalJSON(&written).ok()) return;  // e.g. a date-time beyond year 9999
  R second;
  if (!second.UnmarshalJSON(written).ok()) fuzzcheck::Fail("a written record does not read back");
  std::string again;
  if (!second.MarshalJSON(&again).ok()) fuzzcheck::Fail("a re-read record cannot be written");
  if (again != written) fuzzcheck::Fail("a record changes on its way back");
}

using Decoder = void (*)(std::string_view);

const Decoder kDecoders[] = {
    &RoundTrip<klapi::Task_Error>,
    &RoundTrip<klapi::Task>,
    &RoundTrip<klapi::Problem_Blockers>,
    &RoundTrip<klapi::Problem_InvalidParams_Item>,
    &RoundTrip<klapi::Problem>,
    &RoundTrip<klapi::Server_Gpus_Item>,
    &RoundTrip<klapi::Ip>,
    &RoundTrip<klapi::Server>,
    &RoundTrip<klapi::ServerDeleted>,
    &RoundTrip<klapi::SshKey>,
    &RoundTrip<klapi::BackupPolicy>,
    &RoundTrip<klapi::Disk>,
    &RoundTrip<klapi::DiskDeleted>,
    &RoundTrip<klapi::FirewallRule>,
    &RoundTrip<klapi::Firewall>,
    &RoundTrip<klapi::NetworkInterface>,
    &RoundTrip<klapi::ServerType>,
    &RoundTrip<klapi::ServerTypeHosts_Hosts_Item>,
    &RoundTrip<klapi::ServerTypeHosts>,
    &RoundTrip<klapi::GpuModel>,
    &RoundTrip<klapi::GpuPackage>,
    &RoundTrip<klapi::Pricing_Limits>,
    &RoundTrip<klapi::Plan>,
    &RoundTrip<klapi::Pricing>,
    &RoundTrip<klapi::Image_Recommended>,
    &RoundTrip<klapi::ImageSetupField>,
    &RoundTrip<klapi::Image>,
    &RoundTrip<klapi::NetworkRouter>,
    &RoundTrip<klapi::Network>,
    &RoundTrip<klapi::RouterFirewallRule>,
    &RoundTrip<klapi::RouterPortForward>,
    &RoundTrip<klapi::Deleted>,
    &RoundTrip<klapi::DeletedDevice>,
    &RoundTrip<klapi::WireGuardTunnel>,
    &RoundTrip<klapi::WireGuardDevice>,
    &RoundTrip<klapi::WireGuardDeviceCreated_Config>,
    &RoundTrip<klapi::WireGuardDeviceCreated>,
    &RoundTrip<klapi::OpenVpnTunnel>,
    &RoundTrip<klapi::OpenVpnDevice>,
    &RoundTrip<klapi::OpenVpnDeviceCreated>,
    &RoundTrip<klapi::ObjectStorage_ReservationLimits>,
    &RoundTrip<klapi::ObjectStorage>,
    &RoundTrip<klapi::ObjectStorageAccessKey>,
    &RoundTrip<klapi::ObjectStorageAccessKeyWithSecret>,
    &RoundTrip<klapi::ObjectStorageBucket>,
    &RoundTrip<klapi::ObjectStorageServiceAccount>,
    &RoundTrip<klapi::ObjectStorageServiceAccountCreated>,
    &RoundTrip<klapi::Project>,
    &RoundTrip<klapi::ProjectBackupPolicy>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr size_t n = sizeof(kDecoders) / sizeof(kDecoders[0]);
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  kDecoders[data[0] % n](body);
  return 0;
}
