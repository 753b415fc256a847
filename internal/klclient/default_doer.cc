#include "internal/klclient/client.h"

namespace klclient {
namespace {

class NoSender final : public klapi::HttpRequestDoer {
 public:
  base::Error Do(const base::Context&, const klapi::HttpRequest&, klapi::HttpResponse*) override {
    return base::Error::New("no HTTP sender is built in");
  }
};

}  // namespace

std::shared_ptr<klapi::HttpRequestDoer> defaultHTTPDoer() { return std::make_shared<NoSender>(); }

}  // namespace klclient
