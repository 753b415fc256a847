/*
 * Parses the host's comma-separated version list, picks the version to announce, and formats the
 * handshake line, whose fields are joined by '|' with the certificate last.
 */
#include "tfplugin/server/handshake.h"

#include <algorithm>
#include <charconv>

namespace tfplugin::server {

namespace {

// Removes leading spaces and tabs, and trailing spaces, tabs, CR and LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

ProtocolVersions ParseProtocolVersions(std::string_view text) {
  ProtocolVersions out;
  // An empty or blank list yields no versions and no invalid entries, rather than one invalid "".
  if (Trim(text).empty()) return out;
  size_t start = 0;
  // The `<=` gives a trailing comma its own empty item: "6," yields 6 and then "" as invalid, and
  // the loop ends once start passes the end.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = Trim(text.substr(start, comma - start));
    int v = 0;
    auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    // from_chars must consume the whole item, so "6x" is invalid; it also accepts no '+' sign, so
    // "+6" is invalid too.
    if (item.empty() || ec != std::errc() || ptr != item.data() + item.size()) {
      out.invalid.emplace_back(item);
    } else {
      out.versions.push_back(v);
    }
    start = comma + 1;
  }
  return out;
}

int NegotiateProtocolVersion(const std::vector<int>& host_versions, const std::vector<int>& ours) {
  int best = -1;
  for (int v : host_versions) {
    // best starts at -1, so the highest common non-negative version wins whatever the host's
    // order: {6,5} against {5} picks 5.
    if (v > best && std::find(ours.begin(), ours.end(), v) != ours.end()) best = v;
  }
  if (best >= 0) return best;
  // No common version: announce our lowest, as the host's own servers do, so
  // that the host names both sides' versions in its error.
  return ours.empty() ? kProtocolVersion : *std::min_element(ours.begin(), ours.end());
}

std::string HandshakeLine(int protocol_version, std::string_view network, std::string_view address,
                          std::string_view cert_der_base64) {
  std::string line = std::to_string(kCoreProtocolVersion);
  line += '|';
  line += std::to_string(protocol_version);
  line += '|';
  line += network;
  line += '|';
  line += address;
  line += "|grpc|";
  line += cert_der_base64;
  return line;
}

}  // namespace tfplugin::server
