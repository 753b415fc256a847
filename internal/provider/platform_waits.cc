/*
 * Supplies the provider's polling settings for task waits, a task wait that treats a vanished task
 * record as success, and an address read that retries only on the platform's ip_not_found answer,
 * sleeping on the client's clock between reads.
 */
#include "internal/provider/platform_waits.h"

#include <chrono>

#include "base/clock.h"
#include "base/duration.h"
#include "base/log.h"
#include "internal/klclient/problem.h"

namespace provider {

klclient::wait::Config waitCfg() {
  using std::chrono::seconds;
  klclient::wait::Config cfg;
  cfg.Timeout = base::Duration(0);
  cfg.MinInterval = seconds(2);
  cfg.MaxInterval = seconds(30);
  cfg.Multiplier = 1.5;
  cfg.InitialDelay = seconds(3);
  cfg.MaxTolerated = 5;
  // Called on every attempt; it logs only attempts 5, 10, 15 and so on.
  cfg.OnAttempt = [](int64_t attempt, base::Duration elapsed) {
    if (attempt % 5 != 0) return;
    // Rounded to the nearest second, half away from zero, as a duration text.
    const auto rounded = std::chrono::duration_cast<seconds>(elapsed + std::chrono::milliseconds(500));
    base::LogDebug("waiting for the platform", {{"attempt", attempt}, {"elapsed", base::FormatDuration(rounded)}});
  };
  return cfg;
}

base::Error waitTaskDone(const base::Context& ctx, klclient::Client& client, const std::optional<klapi::Task>& task) {
  base::Error err = client.WaitTask(ctx, task, waitCfg());
  // Only the vanished-task error is turned into success; a failed task or an ended context passes
  // through.
  if (err.Is(klclient::ErrTaskVanished())) return {};
  return err;
}

base::Result<std::optional<klapi::Ip>> ipGetInsisting(const base::Context& ctx, klclient::Client& client, int64_t ipID,
                                                      int attempts, base::Duration pause) {
  // reads counts the reads made so far. With 6 attempts the sixth 404 is returned as the error
  // after five pauses, and an attempts value of 1 or less allows just one read.
  for (int64_t reads = 1;; reads++) {
    auto ip = client.IpGet(ctx, ipID);
    if (ip.ok()) return std::optional<klapi::Ip>(std::move(*ip));
    if (!klclient::Gone(ip.error(), "ip_not_found") || reads >= attempts) return ip.error();
    base::LogDebug("address not found, but it may have hit the attachment window - asking again",
                   {{"ip", ipID}, {"attempt", reads}});
    // An error from the pause, such as an ended context, is returned in place of the 404.
    if (auto serr = client.waitEnv().clock->Sleep(ctx, pause); !serr.ok()) return serr;
  }
}

}  // namespace provider
