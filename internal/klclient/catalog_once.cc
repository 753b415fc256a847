// Once-caches of the server list and the catalogue: fetched at most once per
// client, failures included, under locks held across the fetch so that
// concurrent callers wait for the one request and share its answer.
#include "internal/klclient/client.h"

namespace klclient {

std::pair<std::vector<klapi::Server>, base::Error> Client::ServerListOnce(const base::Context& ctx) {
  std::lock_guard<std::mutex> lock(planList_.mu);
  if (!planList_.done) {
    auto [list, err] = ServerList(ctx);
    planList_.list = std::move(list);
    planList_.err = err;
    planList_.done = true;
  }
  return {planList_.list, planList_.err};
}

std::pair<std::vector<klapi::ServerType>, base::Error> Client::ServerTypeListOnce(const base::Context& ctx) {
  std::lock_guard<std::mutex> lock(catalog_.mu);
  if (!catalog_.types) catalog_.types = onceResult<std::vector<klapi::ServerType>>::From(ServerTypeList(ctx));
  return {catalog_.types->v, catalog_.types->err};
}

std::pair<std::vector<klapi::Image>, base::Error> Client::ImageListOnce(const base::Context& ctx, int64_t serverType) {
  std::lock_guard<std::mutex> lock(catalog_.mu);
  auto it = catalog_.images.find(serverType);
  if (it == catalog_.images.end()) {
    it = catalog_.images.emplace(serverType, onceResult<std::vector<klapi::Image>>::From(ImageList(ctx, serverType)))
             .first;
  }
  return {it->second.v, it->second.err};
}

std::pair<klapi::Pricing, base::Error> Client::PricingGetOnce(const base::Context& ctx, int64_t serverType) {
  std::lock_guard<std::mutex> lock(catalog_.mu);
  auto it = catalog_.pricings.find(serverType);
  if (it == catalog_.pricings.end()) {
    it = catalog_.pricings.emplace(serverType, onceResult<klapi::Pricing>::From(PricingGet(ctx, serverType))).first;
  }
  return {it->second.v, it->second.err};
}

}  // namespace klclient
