/*
 * Reads random bytes from the kernel through getrandom and hands out one shared source, built on
 * the first SecureRandom call and returned to every later caller.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace base {
namespace {

class Secure final : public Random {
 public:
  Error Fill(std::span<uint8_t> out) const override {
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        // A signal interrupted the call before any bytes arrived, so the read is retried rather
        // than reported as a failure.
        if (errno == EINTR) continue;
        return Error::New(std::string("reading random bytes: ") + std::strerror(errno));
      }
      done += static_cast<size_t>(n);
    }
    return Error();
  }
};

}  // namespace

std::shared_ptr<const Random> SecureRandom() {
  static const auto r = std::make_shared<const Secure>();
  return r;
}

}  // namespace base
