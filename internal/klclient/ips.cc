// Typed operations of the project's public addresses.
#include "internal/klclient/ops.h"

namespace klclient {

using ops::Path;
using ops::Make;
using ops::Request;
using ops::WithBody;

namespace {


}  // namespace

std::pair<std::vector<klapi::Ip>, base::Error> Client::IpList(const base::Context& ctx) {
  return dataOf(readInto<std::vector<klapi::Ip>>(ctx, *this, ops::Send(*this, Make("GET", Path("/ips")))));
}

std::pair<klapi::Ip, base::Error> Client::IpGet(const base::Context& ctx, int64_t id) {
  return dataOf(readInto<klapi::Ip>(ctx, *this, ops::Send(*this, Make("GET", Path("/ips/").id(id)))));
}

std::pair<klapi::Ip, base::Error> Client::IpAllocate(const base::Context& ctx, int64_t serverType) {
  // In flight for the whole call; the guard ends it on every way out and
  // records the address only on success.
  IpAllocationGuard inFlight(mine_);
  klapi::IpAllocateJSONRequestBody b;
  if (serverType > 0) b.ServerTypeId = serverType;
  auto [json, err] = ops::Marshal(b);
  if (!err.ok()) return {klapi::Ip{}, err};
  auto [ip, werr] = dataOf(writeInto<klapi::Ip>(ctx, *this, ops::SendKeyed(*this, Make("POST", Path("/ips"), json))));
  if (!werr.ok()) return {klapi::Ip{}, werr};
  inFlight.succeeded(ip.Id);
  return {std::move(ip), base::Error()};
}

base::Error Client::IpRelease(const base::Context& ctx, int64_t id) {
  return ops::WriteOnly(ctx, *this, Make("DELETE", Path("/ips/").id(id)));
}

}  // namespace klclient
