// Speed of the answer path: parsing a list answer once and decoding each
// element from the parsed tree, and writing a record back.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "internal/klapi/records.h"

namespace {

// Builds a list answer holding n server records under "data", with ids counting up from 1000 and
// names web-0, web-1 and so on. A comma goes only before elements after the first, so n=2 gives
// "[{...},{...}]".
std::string ServerList(int n) {
  std::string out = R"({"data":[)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += R"({"id":)" + std::to_string(1000 + i) + R"(,"name":"web-)" + std::to_string(i) +
           R"(","admin_user":"root","cores":4,"disk_gb":80,"disk_type":null,"gpu_package":null,"gpus":[],)"
           R"("host":null,"image":"ubuntu-24.04","image_name":"Ubuntu 24.04","ips":[{"address":"203.0.113.5",)"
           R"("gateway":"203.0.113.1","id":77,"netmask":"255.255.255.128","prefix":"/25","primary":true,)"
           R"("server_id":1000}],"ipv4":"203.0.113.5","ipv6":"","is_router":false,"memory_mb":8192,)"
           R"("pending_reboot":false,"plan_id":12,"power":true,"server_type":"Vantor Server",)"
           R"("server_type_id":3,"setup_failed":false,"ssh_key_fingerprints":[],"status":"running",)"
           R"("tags":["prod"],"uptime_seconds":3600,"zone":"fra"})";
  }
  out += "]}";
  return out;
}

// Each pass parses the whole body once and then fills one Server per element straight from its
// node. Parse cost is therefore part of every timed pass.
void BM_DecodeServerList(benchmark::State& state) {
  std::string body = ServerList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    json::Node root;
    if (!json::Parse(body, &root).ok()) state.SkipWithError("parse failed");
    const json::Node* data = root.Find("data");
    // Sized from the parsed element count, so each element decodes into its own fresh record.
    std::vector<klapi::Server> servers(data->items().size());
    for (size_t i = 0; i < servers.size(); ++i) {
      if (!servers[i].UnmarshalJSONNode(data->items()[i]).ok()) state.SkipWithError("decode failed");
    }
    // Keeps the decoded records in use so the compiler cannot drop the decoding work.
    benchmark::DoNotOptimize(servers.data());
  }
  // Throughput is counted in input bytes, so the Arg(1) and Arg(200) runs can be compared per byte
  // rather than per call.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodeServerList)->Arg(1)->Arg(200);

// The sample record is decoded once, before the loop, so only MarshalJSON is inside the timed
// part.
void BM_EncodeServer(benchmark::State& state) {
  json::Node root;
  std::string body = ServerList(1);
  klapi::Server s;
  if (!json::Parse(body, &root).ok() || !s.UnmarshalJSONNode(root.Find("data")->items()[0]).ok()) {
    state.SkipWithError("the sample does not decode");
    return;
  }
  for (auto _ : state) {
    std::string out;
    if (!s.MarshalJSON(&out).ok()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeServer);

}  // namespace

BENCHMARK_MAIN();
