// Process-wide tables shared by concurrent operations: the lock of each
// server and the apply counter of each one-per-project resource type.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

namespace provider {

// Takes the process-wide lock of one server and holds it until the returned
// lock is released (or destroyed). It waits as long as it takes, whatever the
// operation's context, and is not reentrant.
[[nodiscard]] std::unique_lock<std::mutex> lockServer(int64_t serverID);

// Counts the applies of a one-per-project resource type in this process:
// 1 on the first call for a key.
int32_t noteProjectSingleton(std::string_view key);

}  // namespace provider
