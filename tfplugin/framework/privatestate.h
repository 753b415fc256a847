// Private state: per-resource bytes that Terraform stores beside the state
// and hands back on the next call. Provider code sees keys whose values are
// JSON documents; keys beginning with "." belong to the framework.
//
// Wire form: empty when there are no keys, else a JSON object with sorted
// keys whose values are the padded standard base64 of each value's bytes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tfplugin/framework/diagnostics.h"

namespace framework {

class PrivateState {
 public:
  // Decodes the wire bytes. A JSON object that is not of base64 strings (as
  // another SDK may write) is dropped with a warning in the log; other faults
  // are "Error Decoding Private State".
  static PrivateState Decode(std::string_view bytes, Diagnostics& diags);
  std::string Encode(Diagnostics& diags) const;

  // The value of a provider key (nullopt when absent).
  std::optional<std::string> GetKey(std::string_view key, Diagnostics& diags) const;
  // Sets a provider key; an empty value deletes it. The value must be valid
  // UTF-8 and JSON.
  void SetKey(std::string_view key, std::string_view value, Diagnostics& diags);

  bool empty() const { return provider_.empty() && framework_.empty(); }

  // Framework keys (".import_before_read").
  bool HasFrameworkKey(const std::string& key) const { return framework_.count(key) > 0; }
  void SetFrameworkKey(const std::string& key, std::string value) { framework_[key] = std::move(value); }
  void RemoveFrameworkKey(const std::string& key) { framework_.erase(key); }

 private:
  std::map<std::string, std::string> provider_;
  std::map<std::string, std::string> framework_;
};

// Standard base64 with padding.
std::string Base64Encode(std::string_view data);
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace framework
