// Once-caches of the server list and the catalogue: fetched at most once per
// client, failures included, under locks held across the fetch so that
// concurrent callers wait for the one request and share its answer.
#include "internal/klclient/client.h"

namespace klclient {

base::Result<std::vector<klapi::Server>> Client::ServerListOnce(const base::Context& ctx) {
  std::lock_guard<std::mutex> lock(planList_.mu);
  if (!planList_.got) planList_.got.emplace(ServerList(ctx));
  return *planList_.got;
}

base::Result<std::vector<klapi::ServerType>> Client::ServerTypeListOnce(const base::Context& ctx) {
  std::lock_guard<std::mutex> lock(catalog_.mu);
  if (!catalog_.types) catalog_.types.emplace(ServerTypeList(ctx));
  return *catalog_.types;
}

base::Result<std::vector<klapi::Image>> Client::ImageListOnce(const base::Context& ctx, int64_t serverType) {
  std::lock_guard<std::mutex> lock(catalog_.mu);
  auto it = catalog_.images.find(serverType);
  if (it == catalog_.images.end()) it = catalog_.images.emplace(serverType, ImageList(ctx, serverType)).first;
  return it->second;
}

base::Result<klapi::Pricing> Client::PricingGetOnce(const base::Context& ctx, int64_t serverType) {
  std::lock_guard<std::mutex> lock(catalog_.mu);
  auto it = catalog_.pricings.find(serverType);
  if (it == catalog_.pricings.end()) it = catalog_.pricings.emplace(serverType, PricingGet(ctx, serverType)).first;
  return it->second;
}

}  // namespace klclient
