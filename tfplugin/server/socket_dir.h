// The private directory that holds the plugin's Unix socket. The directory is
// made with mode 0700, so only our user can reach the socket unless the host
// asked to share it with a group; both are removed again on destruction.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tfplugin::server {

class SocketDir {
 public:
  // Makes a fresh directory "plugin-XXXXXX" inside `parent`.
  static base::Error Create(const std::string& parent, std::unique_ptr<SocketDir>* out);

  // The parent to use: PLUGIN_UNIX_SOCKET_DIR if set, else TMPDIR, else /tmp.
  static std::string DefaultParent(const char* socket_dir_env, const char* tmpdir_env);

  SocketDir(const SocketDir&) = delete;
  SocketDir& operator=(const SocketDir&) = delete;
  ~SocketDir();

  const std::string& dir() const { return dir_; }
  const std::string& socket_path() const { return socket_path_; }

  // PLUGIN_UNIX_SOCKET_GROUP: gives the socket to `group` (a group name or a
  // numeric gid) with mode 0660, and lets that group (only) pass through the
  // directory. Call once the socket exists.
  base::Error ShareWithGroup(std::string_view group) const;

 private:
  struct Key {};  // only Create makes one

 public:
  SocketDir(Key, std::string dir);

 private:
  std::string dir_;
  std::string socket_path_;
};

}  // namespace tfplugin::server
