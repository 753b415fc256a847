// Process-wide tables shared by concurrent operations: the lock of each
// server, the lock of backup writes and the apply counter of each
// one-per-project resource type.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

namespace provider {

// Takes the process-wide lock of one server and holds it until the returned
// lock is released (or destroyed). It waits as long as it takes, whatever the
// operation's context, and is not reentrant.
[[nodiscard]] std::unique_lock<std::mutex> lockServer(int64_t serverID);

// The lock of backup writes. Every write of a server backup policy and every
// write of the project backup default holds it, so that a project-wide switch
// never runs while a server is being given a setting of its own (the order
// decides which servers the switch reaches). A server policy write takes it
// before the server's own lock (lockServer); the project default takes it
// alone and keeps it over its retry pauses. Waits as long as it takes,
// whatever the operation's context; not reentrant.
[[nodiscard]] std::unique_lock<std::mutex> lockBackupWrites();

// Counts the applies of a one-per-project resource type in this process:
// 1 on the first call for a key.
int32_t noteProjectSingleton(std::string_view key);

}  // namespace provider
