/*
 * Makes a fresh directory under a parent picked from two environment values, names the socket
 * "plugin.sock" inside it, and can hand both to a group. Create is the only maker (Key), and the
 * destructor removes the socket before the directory, since rmdir fails on a non-empty directory.
 */
#include "tfplugin/server/socket_dir.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace tfplugin::server {

namespace {

// Reads errno when called, so call it straight after the failing call.
base::Error Errno(std::string what) { return base::Error::New(what + ": " + std::strerror(errno)); }

}  // namespace

SocketDir::SocketDir(Key, std::string dir) : dir_(std::move(dir)), socket_path_(dir_ + "/plugin.sock") {}

std::string SocketDir::DefaultParent(const char* socket_dir_env, const char* tmpdir_env) {
  if (socket_dir_env != nullptr && *socket_dir_env != '\0') return socket_dir_env;
  if (tmpdir_env != nullptr && *tmpdir_env != '\0') return tmpdir_env;
  return "/tmp";
}

base::Error SocketDir::Create(const std::string& parent, std::unique_ptr<SocketDir>* out) {
  std::string tmpl = parent;
  while (tmpl.size() > 1 && tmpl.back() == '/') tmpl.pop_back();
  tmpl += "/plugin-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-ended buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return Errno("creating the socket directory in " + parent);
  auto dir = std::make_unique<SocketDir>(Key{}, std::string(buf.data()));
  // sun_path holds about 107 bytes; a longer path cannot be bound at all.
  if (dir->socket_path_.size() >= sizeof(sockaddr_un{}.sun_path)) {
    // Returning here destroys `dir`, whose destructor removes the directory just made.
    return base::Error::New("the socket path " + dir->socket_path_ + " is too long for a Unix socket");
  }
  *out = std::move(dir);
  return base::Error();
}

SocketDir::~SocketDir() {
  ::unlink(socket_path_.c_str());
  ::rmdir(dir_.c_str());
}

base::Error SocketDir::ShareWithGroup(std::string_view group) const {
  gid_t gid = 0;
  unsigned long numeric = 0;
  auto [ptr, ec] = std::from_chars(group.data(), group.data() + group.size(), numeric);
  // All digits means a gid, e.g. "1001"; "1001a" or "" goes to the name lookup.
  if (!group.empty() && ec == std::errc() && ptr == group.data() + group.size()) {
    gid = static_cast<gid_t>(numeric);
  } else {
    std::string name(group);
    struct group entry {};
    struct group* found = nullptr;
    // An entry larger than this makes getgrnam_r return nonzero, reported like an unknown group.
    std::vector<char> scratch(16384);
    int rc = getgrnam_r(name.c_str(), &entry, scratch.data(), scratch.size(), &found);
    if (rc != 0 || found == nullptr) {
      return base::Error::New("PLUGIN_UNIX_SOCKET_GROUP: no group named \"" + name + "\"");
    }
    gid = found->gr_gid;
  }
  // An owner of -1 leaves the owner unchanged.
  if (::chown(socket_path_.c_str(), static_cast<uid_t>(-1), gid) != 0) return Errno("chown of the socket");
  if (::chmod(socket_path_.c_str(), 0660) != 0) return Errno("chmod of the socket");
  // The group needs to search the directory to reach the socket, nothing more.
  if (::chown(dir_.c_str(), static_cast<uid_t>(-1), gid) != 0) return Errno("chown of the socket directory");
  if (::chmod(dir_.c_str(), 0710) != 0) return Errno("chmod of the socket directory");
  return base::Error();
}

}  // namespace tfplugin::server
