// Debug mode: the plugin is started by hand and the user attaches the host to
// it with TF_REATTACH_PROVIDERS. These build the text that tells them how.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tfplugin::server {

struct ReattachTarget {
  // Every provider address the host may resolve the configuration to; each
  // gets the same entry.
  std::vector<std::string> addresses;
  int protocol_version = 6;
  long pid = 0;
  std::string network = "unix";
  std::string address;  // the socket path
};

// The TF_REATTACH_PROVIDERS value: one JSON object, one line, "Test":true so
// that the host neither stops nor kills a process it did not start.
std::string ReattachJson(const ReattachTarget& target);

// The text printed on stdout in debug mode: how to attach, the value quoted
// for a POSIX shell, then a blank line.
std::string DebugBanner(std::string_view reattach_json);

}  // namespace tfplugin::server
