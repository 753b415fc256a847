/*
 * Holds a resource's private state as two maps of raw values: provider keys, and framework keys
 * that start with a period. It converts the state to and from the host's bytes, a JSON object
 * whose string members are base64 of each value. Decode splits keys into the two maps, and Encode
 * merges them back into one sorted object. GetKey and SetKey give providers only the keys without
 * the period prefix. Stored values must be valid UTF-8 and valid JSON, checked both on decode and
 * on set.
 */
#include "tfplugin/framework/privatestate.h"

#include "base/json/node.h"
#include "base/json/writer.h"
#include "base/log.h"
#include "tfplugin/framework/values.h"

namespace framework {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Parses into a throwaway node, since only success matters.
bool IsValidJSON(std::string_view v) {
  json::Node n;
  return json::Parse(v, &n).ok();
}

// Go's JSON escaping, so that the bytes match what other SDKs write.
void AppendKey(std::string& out, std::string_view s) { json::WriteString(&out, s); }

const char* kRestrictedSummary = "Restricted Resource Private State Namespace";

std::string RestrictedDetail(std::string_view key) {
  return "Using a period ('.') as a prefix for a key used in private state is not allowed.\n\nThe key \"" +
         std::string(key) +
         "\" is invalid. Please check the key you are supplying does not use a a period ('.') as a prefix.";
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  // Four output characters for each started group of three input bytes; for 2 bytes this reserves
  // (2+2)/3*4 = 4.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = (static_cast<uint8_t>(data[i]) << 16) | (static_cast<uint8_t>(data[i + 1]) << 8) |
                 static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // Bytes left after the full groups get padding. One byte gives two characters and "==". Two
  // bytes give three characters and "=". So a 5-byte input is one full group plus a padded group,
  // 8 characters in all.
  if (i + 1 == data.size()) {
    uint32_t n = static_cast<uint8_t>(data[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    uint32_t n = (static_cast<uint8_t>(data[i]) << 16) | (static_cast<uint8_t>(data[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Only whole four-character groups are accepted, and empty text decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding is allowed only in the last group and only in its third and fourth places. A
        // non-pad character after a pad is refused at 635, so "AA=A" fails.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;
        v[k] = val(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xff);
    // Each '=' drops one output byte, so two pads leave one byte and one pad leaves two.
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

PrivateState PrivateState::Decode(std::string_view bytes, Diagnostics& diags) {
  PrivateState ps;
  // Empty bytes mean no private state and are not an error.
  if (bytes.empty()) return ps;
  const std::string tail =
      "\n\nThis is always a problem with Terraform or terraform-plugin-framework. Please report this to the provider "
      "developer.";
  json::Node root;
  base::Error err = json::Parse(bytes, &root);
  // Valid JSON that is not an object is reported as the same decode error as unparsable bytes.
  if (err.ok() && !root.is_object()) err = base::Error::New("private state is not a JSON object");
  if (!err.ok()) {
    diags.AddError("Error Decoding Private State",
                   "An error was encountered when decoding private state: " + err.Message() + "." + tail);
    return ps;
  }
  std::map<std::string, std::string> decoded;
  for (const auto& m : root.members()) {
    std::optional<std::string> raw;
    if (m.value.is_string()) raw = Base64Decode(m.value.string_value());
    // A member that is not a string, or not valid base64, empties the whole result. It logs a
    // warning but adds no diagnostic.
    if (!raw) {
      // Written by something else: not ours to interpret.
      base::LogWarn("discarding private state that is not a JSON object of base64 values");
      return ps;
    }
    decoded[m.key] = *raw;
  }
  // Validation runs only after every member has decoded. A failure adds an error and returns a
  // fresh empty state, dropping keys already sorted into ps.
  for (auto& [key, value] : decoded) {
    if (!ValidUTF8(value)) {
      diags.AddError("Error Decoding Private State",
                     "An error was encountered when validating private state value.\nThe value being supplied for key "
                     "\"" +
                         key + "\" is is not valid UTF-8." + tail);
      return PrivateState();
    }
    if (!IsValidJSON(value)) {
      diags.AddError("Error Decoding Private State",
                     "An error was encountered when validating private state value.\nThe value being supplied for key "
                     "\"" +
                         key + "\" is is not valid JSON." + tail);
      return PrivateState();
    }
    // A leading period routes the key to framework_, where GetKey and SetKey cannot reach it.
    if (!key.empty() && key[0] == '.') {
      ps.framework_[key] = std::move(value);
    } else {
      ps.provider_[key] = std::move(value);
    }
  }
  return ps;
}

std::string PrivateState::Encode(Diagnostics&) const {
  // An empty state encodes to empty bytes, not "{}".
  if (provider_.empty() && framework_.empty()) return {};
  // One std::map writes members in bytewise key order, so a key starting with '.' comes before
  // lowercase keys, as the import test's expected bytes show.
  std::map<std::string, const std::string*> all;
  for (const auto& [k, v] : provider_) all[k] = &v;
  for (const auto& [k, v] : framework_) all[k] = &v;
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : all) {
    if (!first) out += ',';
    first = false;
    AppendKey(out, k);
    out += ":\"" + Base64Encode(*v) + "\"";
  }
  return out + "}";
}

std::optional<std::string> PrivateState::GetKey(std::string_view key, Diagnostics& diags) const {
  // A period-prefixed key is refused with an error. A missing key also returns nullopt, but with
  // no diagnostic.
  if (!key.empty() && key[0] == '.') {
    diags.AddError(kRestrictedSummary, RestrictedDetail(key));
    return std::nullopt;
  }
  auto it = provider_.find(std::string(key));
  if (it == provider_.end()) return std::nullopt;
  return it->second;
}

void PrivateState::SetKey(std::string_view key, std::string_view value, Diagnostics& diags) {
  if (!key.empty() && key[0] == '.') {
    diags.AddError(kRestrictedSummary, RestrictedDetail(key));
    return;
  }
  // An empty value deletes the key instead of storing it.
  if (value.empty()) {
    provider_.erase(std::string(key));
    return;
  }
  if (!ValidUTF8(value)) {
    diags.AddError("UTF-8 Invalid",
                   "Values stored in private state must be valid UTF-8.\n\nThe value being supplied for key \"" +
                       std::string(key) + "\" is invalid. Please verify that the value is valid UTF-8.");
    return;
  }
  if (!IsValidJSON(value)) {
    diags.AddError("JSON Invalid",
                   "Values stored in private state must be valid JSON.\n\nThe value being supplied for key \"" +
                       std::string(key) + "\" is invalid. Please verify that the value is valid JSON.");
    return;
  }
  // Replaces any earlier value stored under the same key.
  provider_[std::string(key)] = std::string(value);
}

}  // namespace framework
