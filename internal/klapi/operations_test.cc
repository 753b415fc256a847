// The raw API client: construction, escaping, URL joining, editors, and a
// table over the operations whose requests differ from the common shape.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/klapi/client.h"

namespace klapi {
namespace {

// Ends in a slash so that joining a path like /ips/7 keeps the v1 segment; the Rows table gives
// each URL relative to this prefix, and IrregularRows rebuilds the full URL by plain
// concatenation.
constexpr char kBase[] = "https://api.example.test/v1/";

// Records every request and answers 200 without a body.
class Recorder final : public HttpRequestDoer {
 public:
  // Copies each request so later checks see exactly what the client handed over, and records
  // whether the context was already done at send time, one entry per call.
  base::Error Do(const base::Context& ctx, const HttpRequest& req, HttpResponse* resp) override {
    sent.push_back(req);
    context_done.push_back(ctx.Done());
    resp->status = 200;
    return base::Error();
  }
  std::vector<HttpRequest> sent;
  std::vector<bool> context_done;
};

// Wraps a shared sender as a client option that assigns the Client member and never fails, so
// tests can swap in their own sender before any request is built.
ClientOptionFn WithDoer(std::shared_ptr<HttpRequestDoer> doer) {
  return [doer](Client& c) {
    c.Client = doer;
    return base::Error();
  };
}

// Builds a client over the given recorder; a failed construction is only a non-fatal expectation,
// and the returned client is then whatever NewClient left in c.
Client NewTestClient(std::shared_ptr<Recorder> rec, std::string server = kBase) {
  Client c;
  EXPECT_TRUE(NewClient(std::move(server), {WithDoer(rec)}, &c).ok());
  return c;
}

// An empty server becomes a single slash, a missing trailing slash is added and an existing one is
// not doubled; every case also checks that construction installs a sender when no option supplies
// one.
TEST(NewClient, BaseUrlAlwaysEndsInSlash) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{{"", "/"},
                                         {"https://api.example.test/v1", "https://api.example.test/v1/"},
                                         {"https://api.example.test/v1/", "https://api.example.test/v1/"}}) {
    Client client;
    ASSERT_TRUE(NewClient(c.in, {}, &client).ok());
    EXPECT_EQ(client.Server, c.want);
    EXPECT_NE(client.Client, nullptr) << "a default sender is installed";
  }
}

// Options run in list order: the null editor option is accepted, the second option's error is
// returned unchanged, the third never runs, and the output client keeps its earlier Server value,
// so a failed construction leaves the target as it was.
TEST(NewClient, FailingOptionStopsConstruction) {
  base::Error refused = base::Error::New("refused");
  bool later_ran = false;
  Client client;
  client.Server = "untouched";
  base::Error err = NewClient("https://x/",
                              {WithRequestEditorFn(nullptr), [&](Client&) { return refused; },
                               [&](Client&) {
                                 later_ran = true;
                                 return base::Error();
                               }},
                              &client);
  EXPECT_EQ(err, refused);
  EXPECT_FALSE(later_ran);
  EXPECT_EQ(client.Server, "untouched");
}

// Path escaping keeps sub-delimiters such as $&+:=@ and encodes space as %20 and slash as %2F,
// while query escaping encodes those same characters and turns space into plus; both encode ;,?%#
// and each non-ASCII or control byte as uppercase hex.
TEST(Escaping, PathSegmentAndQueryComponent) {
  struct Case {
    std::string in, path, query;
  };
  std::vector<Case> cases = {
      {"a b/c", "a%20b%2Fc", "a+b%2Fc"},
      {"x y:z+1", "x%20y:z+1", "x+y%3Az%2B1"},
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {";,?%#", "%3B%2C%3F%25%23", "%3B%2C%3F%25%23"},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},
      {std::string("\0\x7f", 2), "%00%7F", "%00%7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapePathSegment(c.in), c.path) << c.in;
    EXPECT_EQ(EscapeQueryComponent(c.in), c.query) << c.in;
  }
}

// The path is joined like a relative reference, so its leading slash does not make it absolute.
// Without a trailing slash the base's last segment is replaced, which drops v1 in the fourth case.
// The base's query and fragment are discarded and dot segments are removed. User info and
// bracketed IPv6 hosts survive, and percent escapes in the base are kept as written.
TEST(ResolveAgainstBase, JoinsAsRelativeReference) {
  struct Case {
    std::string base, path, want;
  };
  std::vector<Case> cases = {
      {"https://api.example.test/v1/", "/ips/7", "https://api.example.test/v1/ips/7"},
      {"https://api.example.test/", "/ips/7", "https://api.example.test/ips/7"},
      {"https://api.example.test", "/ips/7", "https://api.example.test/ips/7"},
      {"https://api.example.test/v1", "/ips/7", "https://api.example.test/ips/7"},  // last segment replaced
      {"https://api.example.test/v1/?token=x#frag", "/ips", "https://api.example.test/v1/ips"},
      {"http://127.0.0.1:8080/a/../v1/./", "/ips", "http://127.0.0.1:8080/v1/ips"},
      {"http://user@[::1]:80/v1/", "/ips", "http://user@[::1]:80/v1/ips"},
      {"/", "/ips/7", "/ips/7"},
      {"https://api.example.test/v%31/", "/x", "https://api.example.test/v%31/x"},
  };
  for (const auto& c : cases) {
    std::string got;
    ASSERT_TRUE(ResolveAgainstBase(c.base, c.path, &got).ok()) << c.base;
    EXPECT_EQ(got, c.want) << c.base;
  }
  // Bases that cannot be parsed are refused: a non-numeric port, a bad percent escape, a scheme
  // starting with a digit, an empty scheme, and raw newline or space characters.
  for (std::string bad : {"http://h:port/", "http://h/%zz/", "1http://h/", ":foo", "http://h/\n", "http://h/a b/"}) {
    std::string got;
    EXPECT_FALSE(ResolveAgainstBase(bad, "/x", &got).ok()) << bad;
  }
}

// Client-level editors run before per-call editors, so the call editor sees the Authorization
// value the client editor set. The second call shows that an editor error is returned as is, stops
// the editors after it, and keeps the request from reaching the sender.
TEST(Editors, ClientEditorsFirstAndFirstErrorStops) {
  auto rec = std::make_shared<Recorder>();
  std::vector<std::string> ran;
  base::Error stop = base::Error::New("stop");
  Client c;
  ASSERT_TRUE(NewClient(kBase, {WithDoer(rec), WithRequestEditorFn([&](const base::Context&, HttpRequest& r) {
                                  ran.push_back("client");
                                  r.headers.Set("Authorization", "Bearer t");
                                  return base::Error();
                                })},
                        &c)
                  .ok());
  RequestEditorFn call_editor = [&](const base::Context&, HttpRequest& r) {
    ran.push_back("call:" + r.headers.Get("Authorization"));
    return base::Error();
  };
  HttpResponse resp;
  ASSERT_TRUE(c.IpList(base::Context::Background(), nullptr, &resp, {call_editor}).ok());
  EXPECT_EQ(ran, (std::vector<std::string>{"client", "call:Bearer t"}));
  EXPECT_EQ(resp.status, 200);

  ran.clear();
  RequestEditorFn failing = [&](const base::Context&, HttpRequest&) {
    ran.push_back("failing");
    return stop;
  };
  // The client editor still runs first here; the failing call editor's error is returned and
  // call_editor is never reached.
  EXPECT_EQ(c.IpList(base::Context::Background(), nullptr, &resp, {failing, call_editor}), stop);
  EXPECT_EQ(ran, (std::vector<std::string>{"client", "failing"}));
  EXPECT_EQ(rec->sent.size(), 1u) << "nothing sent after an editor failed";
}

// The caller's context is passed through to the sender: one cancelled before the call still
// reaches the sender and reports done there. The call itself succeeds because the recorder ignores
// the context.
TEST(Client, SendsWithTheCallersContext) {
  auto rec = std::make_shared<Recorder>();
  Client c = NewTestClient(rec);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  HttpResponse resp;
  ASSERT_TRUE(c.ServerGet(ctx, 1, nullptr, &resp).ok());
  ASSERT_EQ(rec->context_done.size(), 1u);
  EXPECT_TRUE(rec->context_done[0]);
}

// One row per irregular request shape.
struct Row {
  std::string name;
  // Performs the operation on the given client and response; each lambda captures its own
  // background context by value.
  std::function<base::Error(const Client&, HttpResponse*)> call;
  std::string method;
  std::string url;                                           // after the base URL
  std::vector<std::pair<std::string, std::string>> headers;  // exactly these, in this order
  // Expected request body; nullopt means the request must carry no body at all, which is not the
  // same as an empty string.
  std::optional<std::string> body;
};

// Builds a date-time from civil fields. The offset is in seconds east of UTC, so 2 * 3600 prints
// as +02:00 and -5 * 3600 - 30 * 60 as -05:30.
json::DateTime At(int y, int mo, int d, int h, int mi, int s, int32_t nanos, int32_t offset) {
  return json::DateTime::FromCivil(y, mo, d, h, mi, s, nanos, offset);
}

// Each row fixes the exact method, URL suffix, header list and body for one operation. Query
// fields follow a fixed per-operation order, not the order they were set in, and unset optional
// fields are omitted. The project value and idempotency key travel as headers, not in the URL.
std::vector<Row> Rows() {
  const auto bg = base::Context::Background();
  std::vector<Row> rows;
  // Gpus is assigned after DiskType, yet gpus comes first in the query, so the order comes from
  // the record rather than from assignment.
  rows.push_back({"host list, two query fields in record order",
                  [=](const Client& c, HttpResponse* r) {
                    ServerTypeHostListParams p;
                    p.DiskType = ServerTypeHostListParamsDiskType("local");
                    p.Gpus = 2;
                    return c.ServerTypeHostList(bg, 12, &p, r);
                  },
                  "GET",
                  "server-types/12/hosts?gpus=2&disk_type=local",
                  {},
                  std::nullopt});
  rows.push_back({"host list, every query field, then the project",
                  [=](const Client& c, HttpResponse* r) {
                    // Positional initialization fills the record in field order; the last value,
                    // 9, goes to the project header rather than the query, and the space in a b is
                    // escaped as plus.
                    ServerTypeHostListParams p{"a b", 1, 4, 8192, 50, ServerTypeHostListParamsDiskType("ceph"), 9};
                    return c.ServerTypeHostList(bg, 12, &p, r);
                  },
                  "GET",
                  "server-types/12/hosts?gpu_model=a+b&gpus=1&cores=4&memory_mb=8192&disk_gb=50&disk_type=ceph",
                  {{"Kalvora-Project", "9"}},
                  std::nullopt});
  rows.push_back({"host list, empty record: no question mark",
                  [=](const Client& c, HttpResponse* r) {
                    ServerTypeHostListParams p;
                    return c.ServerTypeHostList(bg, 12, &p, r);
                  },
                  "GET",
                  "server-types/12/hosts",
                  {},
                  std::nullopt});
  rows.push_back({"server delete, release_ips=false and project 0 are sent",
                  [=](const Client& c, HttpResponse* r) {
                    // False and zero are still sent, so presence rather than truthiness decides
                    // inclusion; the expected header list also puts the project header before the
                    // idempotency key.
                    ServerDeleteParams p{false, 0, "tf-1"};
                    return c.ServerDelete(bg, 7, &p, r);
                  },
                  "DELETE",
                  "servers/7?release_ips=false",
                  {{"Kalvora-Project", "0"}, {"Idempotency-Key", "tf-1"}},
                  std::nullopt});
  // A null params record sends no query and no headers at all.
  rows.push_back({"server delete without a record",
                  [=](const Client& c, HttpResponse* r) { return c.ServerDelete(bg, 7, nullptr, r); },
                  "DELETE",
                  "servers/7",
                  {},
                  std::nullopt});
  // String path values go through path-segment escaping, so a slash inside an id cannot add a
  // segment.
  rows.push_back({"backup id is one escaped segment",
                  [=](const Client& c, HttpResponse* r) { return c.ServerBackupGet(bg, 7, "a b/c", nullptr, r); },
                  "GET",
                  "servers/7/backups/a%20b%2Fc",
                  {},
                  std::nullopt});
  rows.push_back({"plain tag unchanged",
                  [=](const Client& c, HttpResponse* r) { return c.ServerTagRemove(bg, 7, "web.01", nullptr, r); },
                  "DELETE",
                  "servers/7/tags/web.01",
                  {},
                  std::nullopt});
  // Characters allowed in a path segment such as : @ $ & + = stay as written, while ? and each
  // non-ASCII byte are percent-encoded.
  rows.push_back({"task id with reserved and non-ASCII bytes",
                  [=](const Client& c, HttpResponse* r) { return c.TaskGet(bg, "x:y@z$&+=?\xC3\xBC", nullptr, r); },
                  "GET",
                  "tasks/x:y@z$&+=%3F%C3%BC",
                  {},
                  std::nullopt});
  // Negative integer ids are printed with their sign and are not refused.
  rows.push_back({"negative id, only limit",
                  [=](const Client& c, HttpResponse* r) {
                    ServerEventListParams p;
                    p.Limit = 20;
                    return c.ServerEventList(bg, -3, &p, r);
                  },
                  "GET",
                  "servers/-3/events?limit=20",
                  {},
                  std::nullopt});
  // Each date-time keeps its own offset instead of being converted to UTC. A zero offset prints as
  // Z, a zero fraction is left out and 500000000 nanoseconds print as .5; colons and plus are then
  // query-escaped.
  rows.push_back({"date-times: own offset, fraction only when not zero",
                  [=](const Client& c, HttpResponse* r) {
                    ServerEventListParams p;
                    p.Start = At(2024, 5, 1, 10, 0, 0, 0, 2 * 3600);
                    p.End = At(2024, 5, 2, 0, 0, 0, 500000000, 0);
                    p.Limit = 5;
                    return c.ServerEventList(bg, 1, &p, r);
                  },
                  "GET",
                  "servers/1/events?start=2024-05-01T10%3A00%3A00%2B02%3A00&end=2024-05-02T00%3A00%3A00.5Z&limit=5",
                  {},
                  std::nullopt});
  rows.push_back({"metrics with gaps keep their order",
                  [=](const Client& c, HttpResponse* r) {
                    ServerMetricsGetParams p;
                    // Start, type and aggregation come out in that order whatever the assignment
                    // order; the space in cpu load becomes plus and the minus of -05:30 stays
                    // unescaped.
                    p.Aggregation = ServerMetricsGetParamsAggregation("max");
                    p.Type = "cpu load";
                    p.Start = At(2025, 1, 1, 0, 0, 0, 0, -5 * 3600 - 30 * 60);
                    return c.ServerMetricsGet(bg, 1, &p, r);
                  },
                  "GET",
                  "servers/1/metrics?start=2025-01-01T00%3A00%3A00-05%3A30&type=cpu+load&aggregation=max",
                  {},
                  std::nullopt});
  rows.push_back({"usage dates, end only",
                  [=](const Client& c, HttpResponse* r) {
                    ObjectStorageUsageGetParams p;
                    // Plain dates print as year-month-day with zero-padded month and day.
                    p.End = json::Date{2025, 1, 31};
                    return c.ObjectStorageUsageGet(bg, &p, r);
                  },
                  "GET",
                  "object-storage/usage?end=2025-01-31",
                  {},
                  std::nullopt});
  rows.push_back({"usage dates, start before end",
                  [=](const Client& c, HttpResponse* r) {
                    ObjectStorageUsageGetParams p{json::Date{2025, 1, 1}, json::Date{2025, 1, 31}};
                    return c.ObjectStorageUsageGet(bg, &p, r);
                  },
                  "GET",
                  "object-storage/usage?start=2025-01-01&end=2025-01-31",
                  {},
                  std::nullopt});
  rows.push_back({"object storage read takes no record",
                  [=](const Client& c, HttpResponse* r) { return c.ObjectStorageGet(bg, r); },
                  "GET",
                  "object-storage",
                  {},
                  std::nullopt});
  rows.push_back({"bucket name is one segment",
                  [=](const Client& c, HttpResponse* r) { return c.ObjectStorageBucketGet(bg, "a b", r); },
                  "GET",
                  "object-storage/buckets/a%20b",
                  {},
                  std::nullopt});
  // A POST without a body leaves HttpRequest::body as nullopt and adds no Content-Type header.
  rows.push_back({"bodyless object storage POST",
                  [=](const Client& c, HttpResponse* r) { return c.ObjectStorageAccessKeyCreate(bg, nullptr, r); },
                  "POST",
                  "object-storage/access-keys",
                  {},
                  std::nullopt});
  rows.push_back({"object storage write: only the key header",
                  [=](const Client& c, HttpResponse* r) {
                    // This record carries only the idempotency key, so no project header appears,
                    // and the key id AK 1 is escaped as one segment.
                    ObjectStorageAccessKeyRevealSecretParams p{"k"};
                    return c.ObjectStorageAccessKeyRevealSecret(bg, "AK 1", &p, r);
                  },
                  "POST",
                  "object-storage/access-keys/AK%201/actions/reveal-secret",
                  {{"Idempotency-Key", "k"}},
                  std::nullopt});
  rows.push_back({"account project list: label, no project header",
                  [=](const Client& c, HttpResponse* r) {
                    // The label goes into the query, but the request carries no project header.
                    AccountProjectListParams p{"web tier"};
                    return c.AccountProjectList(bg, &p, r);
                  },
                  "GET",
                  "projects?label=web+tier",
                  {},
                  std::nullopt});
  rows.push_back({"costs per server with gaps",
                  [=](const Client& c, HttpResponse* r) {
                    ProjectCostsServersGetParams p;
                    // The fields left unset between granularity and server_id are skipped without
                    // leaving empty parameters.
                    p.Granularity = ProjectCostsServersGetParamsGranularity("daily");
                    p.ServerId = 42;
                    return c.ProjectCostsServersGet(bg, &p, r);
                  },
                  "GET",
                  "project/costs/servers?granularity=daily&server_id=42",
                  {},
                  std::nullopt});
  // Both integer ids land in their own segments in argument order.
  rows.push_back({"two integer path parameters",
                  [=](const Client& c, HttpResponse* r) { return c.AccountProjectTokenDelete(bg, 7, 12, nullptr, r); },
                  "DELETE",
                  "projects/7/tokens/12",
                  {},
                  std::nullopt});
  rows.push_back({"network read with skip_vm_count",
                  [=](const Client& c, HttpResponse* r) {
                    // The skip_vm_count value is passed through as given; the second field, left
                    // as nullopt, adds nothing.
                    NetworkGetParams p{NetworkGetParamsSkipVmCount("1"), std::nullopt};
                    return c.NetworkGet(bg, 12, &p, r);
                  },
                  "GET",
                  "networks/12?skip_vm_count=1",
                  {},
                  std::nullopt});
  // The three bodyless server POSTs share expected headers; each row's lambda picks its call by
  // name, and all three use project 5 and key k.
  for (auto [name, op] : std::vector<std::pair<std::string, std::string>>{
           {"power-on", "actions/power-on"}, {"backup", "backups"}, {"restore", "backups/b1/restore"}}) {
    rows.push_back({"bodyless server POST " + name,
                    [=, name = name](const Client& c, HttpResponse* r) {
                      if (name == "power-on") {
                        ServerPowerOnParams p{5, "k"};
                        return c.ServerPowerOn(bg, 7, &p, r);
                      }
                      if (name == "backup") {
                        ServerBackupCreateParams p{5, "k"};
                        return c.ServerBackupCreate(bg, 7, &p, r);
                      }
                      // Any other name, here only restore, falls through to the restore call with
                      // backup id b1.
                      ServerBackupRestoreParams p{5, "k"};
                      return c.ServerBackupRestore(bg, 7, "b1", &p, r);
                    },
                    "POST",
                    "servers/7/" + op,
                    {{"Kalvora-Project", "5"}, {"Idempotency-Key", "k"}},
                    std::nullopt});
  }
  rows.push_back({"transfer accept: bodyless POST",
                  [=](const Client& c, HttpResponse* r) { return c.TransferAccept(bg, 3, nullptr, r); },
                  "POST",
                  "transfers/3/actions/accept",
                  {},
                  std::nullopt});
  // The JSON body is serialized in field order with unset members omitted. Content-Type comes
  // before the key header in the list, and the leading nullopt in ServerCreateParams leaves out
  // the project header.
  rows.push_back({"JSON body with its content type",
                  [=](const Client& c, HttpResponse* r) {
                    ServerCreateJSONRequestBody b;
                    b.Image = "debian";
                    b.ServerTypeId = 3;
                    ServerCreateParams p{std::nullopt, "k"};
                    return c.ServerCreate(bg, &p, b, r);
                  },
                  "POST",
                  "servers",
                  {{"Content-Type", "application/json"}, {"Idempotency-Key", "k"}},
                  R"({"image":"debian","server_type_id":3})"});
  rows.push_back(
      {"JSON body, optional member absent",
       [=](const Client& c, HttpResponse* r) { return c.IpAllocate(bg, nullptr, IpAllocateJSONRequestBody{}, r); },
       "POST",
       "ips",
       {{"Content-Type", "application/json"}},
       "{}"});
  rows.push_back({"JSON body escapes <, > and &",
                  [=](const Client& c, HttpResponse* r) {
                    SshKeyAddJSONRequestBody b{"<a&b>", "ssh-ed25519 K"};
                    return c.SshKeyAdd(bg, nullptr, b, r);
                  },
                  "POST",
                  "ssh-keys",
                  {{"Content-Type", "application/json"}},
                  R"({"name":"\u003ca\u0026b\u003e","public_key":"ssh-ed25519 K"})"});
  rows.push_back({"body variant: exactly the given content type",
                  [=](const Client& c, HttpResponse* r) {
                    ServerFirewallSetParams p{1, "k"};
                    // The WithBody variant sends the raw body under the caller's content type,
                    // first in the header list, and adds the project and key headers after it.
                    return c.ServerFirewallSetWithBody(bg, 9, &p, "text/plain", "raw", r);
                  },
                  "PUT",
                  "servers/9/firewall",
                  {{"Content-Type", "text/plain"}, {"Kalvora-Project", "1"}, {"Idempotency-Key", "k"}},
                  "raw"});
  return rows;
}

// Every row gets a fresh recorder and client, so sent holds exactly this row's request. Headers
// are compared as the full ordered list, so an extra or reordered header fails the row.
TEST(Operations, IrregularRows) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    auto rec = std::make_shared<Recorder>();
    Client c = NewTestClient(rec);
    HttpResponse resp;
    ASSERT_TRUE(row.call(c, &resp).ok());
    ASSERT_EQ(rec->sent.size(), 1u);
    const HttpRequest& req = rec->sent[0];
    EXPECT_EQ(req.method, row.method);
    EXPECT_EQ(req.url, std::string(kBase) + row.url);
    EXPECT_EQ(req.headers.All(), row.headers);
    EXPECT_EQ(req.body, row.body);
  }
}

// Empty, . and .. string path values are refused before anything is sent, since in a URL they
// would leave an empty segment or become dot segments. The check covers six operations, including
// a JSON-body update and the object storage calls.
TEST(Operations, UnfitStringPathValuesAreRefused) {
  const auto bg = base::Context::Background();
  std::vector<std::function<base::Error(const Client&, const std::string&, HttpResponse*)>> calls = {
      [&](const Client& c, const std::string& v, HttpResponse* r) { return c.ServerTagRemove(bg, 7, v, nullptr, r); },
      [&](const Client& c, const std::string& v, HttpResponse* r) {
        return c.ServerBackupRestore(bg, 7, v, nullptr, r);
      },
      [&](const Client& c, const std::string& v, HttpResponse* r) { return c.ServerDiskGet(bg, 7, v, nullptr, r); },
      [&](const Client& c, const std::string& v, HttpResponse* r) {
        return c.RouterWireguardDeviceUpdate(bg, 7, v, nullptr, RouterWireguardDeviceUpdateJSONRequestBody{"n"}, r);
      },
      [&](const Client& c, const std::string& v, HttpResponse* r) {
        return c.ObjectStorageBucketDelete(bg, v, nullptr, r);
      },
      [&](const Client& c, const std::string& v, HttpResponse* r) { return c.ObjectStorageAccessKeyGet(bg, v, r); },
  };
  for (const std::string value : {"", ".", ".."}) {
    for (size_t i = 0; i < calls.size(); i++) {
      auto rec = std::make_shared<Recorder>();
      Client c = NewTestClient(rec);
      HttpResponse resp;
      EXPECT_FALSE(calls[i](c, value, &resp).ok()) << "call " << i << " value \"" << value << "\"";
      // An empty sent list shows that the refusal happens before the sender is called.
      EXPECT_TRUE(rec->sent.empty());
    }
  }
  // Dots inside a value are fine: they do not make a dot segment.
  auto rec = std::make_shared<Recorder>();
  Client c = NewTestClient(rec);
  HttpResponse resp;
  ASSERT_TRUE(c.ServerTagRemove(bg, 7, "...", nullptr, &resp).ok());
  // The three dots stay unescaped, as dot is an unreserved character.
  EXPECT_EQ(rec->sent[0].url, std::string(kBase) + "servers/7/tags/...");
}

// Request builders take the base URL directly, so they work without a Client and report a bad
// base, such as a non-numeric port, as an error; a GET without params leaves the body unset.
TEST(Operations, BuildersWorkWithoutAClient) {
  HttpRequest req;
  ASSERT_TRUE(NewIpGetRequest("http://127.0.0.1:9/api/", 5, nullptr, &req).ok());
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.url, "http://127.0.0.1:9/api/ips/5");
  EXPECT_FALSE(req.body.has_value());
  EXPECT_FALSE(NewIpGetRequest("http://h:x/", 5, nullptr, &req).ok());
}

}  // namespace
}  // namespace klapi
