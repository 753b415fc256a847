// The process-wide lock of backup writes. Every write of a server backup
// policy and every write of the project backup default holds it, so that a
// project-wide switch never runs while a server is being given a setting of
// its own (the order decides which servers the switch reaches). A server
// policy write takes it before the server's own lock (lockServer); the
// project default takes it alone and keeps it over its retry pauses.
#pragma once

#include <mutex>

namespace provider {

// Waits for the lock as long as it takes, whatever the operation's context;
// not reentrant.
[[nodiscard]] std::unique_lock<std::mutex> lockBackupWrites();

}  // namespace provider
