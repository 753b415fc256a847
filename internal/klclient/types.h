// The client's own records: the response envelope, the account-level project
// and key records, and the argument records of a few typed operations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/klapi/bodies.h"
#include "internal/klapi/records.h"

namespace klclient {

// A member kept as the JSON text it was sent as.
struct RawJSON {
  std::string text;
  friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

template <class T>
struct Envelope {
  T Data{};
  std::optional<klapi::Task> Task;
  std::optional<bool> Saved;
  std::string Location;
  int Status = 0;
  std::string RequestID;

  // True when there is no task to wait for; is_terminal is not consulted.
  bool Done() const { return !Task.has_value() || Task->Id.empty(); }
};

// Done of an envelope that may be absent.
template <class T>
bool Done(const Envelope<T>* e) {
  return e == nullptr || e->Done();
}

// A project of the account, as the answers under /projects give it.
struct AccountProject {
  int64_t ID = 0;
  std::string Name;
  std::string Status;
  std::string Product;
  std::vector<std::string> Labels;
  std::optional<std::string> CreatedAt;
};

// A key of a project; Secret comes only in the answer that issues the key.
struct ProjectToken {
  int64_t ID = 0;
  std::string Name;
  std::string Prefix;
  std::string Scope;
  std::string Status;
  std::string IssuedVia;
  std::optional<std::string> CreatedAt;
  std::optional<std::string> ExpiresAt;
  std::optional<std::string> LastUsedAt;
  std::string Secret;

  // Its JSON form; `secret` only when not empty.
  std::string ToJSON() const;
};

// The optional settings of a network interface; absent ones are not sent.
struct NicSpec {
  std::optional<int64_t> NetworkID;
  std::optional<bool> Public;
  std::optional<std::vector<int64_t>> IPs;
  std::optional<bool> Firewall;
  std::optional<bool> LinkDown;  // sent by NicUpdate only
};

// The whole firewall of one server, written in this field order.
struct FirewallSet {
  bool Enabled = false;
  std::optional<std::string> PolicyIn;
  std::optional<std::string> PolicyOut;
  std::optional<std::string> LogLevelIn;
  std::optional<std::string> LogLevelOut;
  std::optional<std::vector<klapi::FirewallRule>> Rules;  // absent is sent as []
};

// The data of a network interface deletion.
struct NicDeleted {
  std::optional<bool> Deleted;
  std::optional<std::string> Id;
  std::optional<int64_t> ServerId;
  std::vector<int64_t> BillableIps;  // from billable_ips, in either of its shapes
  std::string Raw;                   // billable_ips as sent
};

// The host query of HostList; 0 and "" mean not given.
struct HostOrder {
  std::string GpuModel;
  int64_t Gpus = 0;
  int64_t Cores = 0;
  int64_t MemoryMB = 0;
  int64_t DiskGB = 0;
  std::string DiskType;
};

// One of "reset", "reboot", "power-on", "shutdown", "power-off".
using PowerAction = std::string;

// The answer to adding an SSH key.
struct SshKeyAdded {
  klapi::SshKey Key;
  // The platform answered 201; otherwise it handed back an existing key.
  bool Created = false;
};

// The JSON body of router rule and forward writes: every member is written,
// null ones included, with sorted keys.
using RouterFieldValue = std::variant<std::nullptr_t, std::string, bool, int64_t>;
using RouterFields = std::map<std::string, RouterFieldValue>;

}  // namespace klclient
