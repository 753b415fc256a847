// How the provider waits for the platform: the polling configuration of
// task waits, the wait for the task of a write, and the insisting read of a
// public address.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "internal/klapi/records.h"
#include "internal/klclient/client.h"
#include "internal/klclient/wait.h"

namespace provider {

// The provider's polling configuration: no time-out of its own, 2 s to 30 s
// by a factor of 1.5, a first delay of 3 s, nothing tolerated unless the
// waiter supplies its own test (at most 5 in a row), and a debug line every
// fifth attempt.
klclient::wait::Config waitCfg();

// Waits for the task of a write under waitCfg. A task whose record vanished
// from the queue counts as finished: the platform drops the records of
// finished tasks, and what the write left behind is read afterwards anyway.
// Returns any other failure of the wait (a failed task, the deadline).
base::Error waitTaskDone(const base::Context& ctx, klclient::Client& client, const std::optional<klapi::Task>& task);

// How often and how far apart the resources have ipGetInsisting read an
// address.
inline constexpr int kIPGetAttempts = 6;
inline constexpr base::Duration kIPGetPause = std::chrono::seconds(5);

// Reads a public address that may be briefly invisible while an attachment
// is in progress: while the platform answers 404 ip_not_found it asks again
// after `pause` (on the client's clock), at most `attempts` reads in all. Any
// other answer returns at once; a context that ends during a pause returns
// the context's error.
base::Result<std::optional<klapi::Ip>> ipGetInsisting(const base::Context& ctx, klclient::Client& client, int64_t ipID,
                                                      int attempts, base::Duration pause);

}  // namespace provider
