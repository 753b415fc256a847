// The gRPC service fed with encoded requests, as the hosts send them.
#include <gtest/gtest.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tfplugin/framework/codec.h"
#include "tfplugin/framework/service.h"
#include "tfplugin/framework/testprovider/testprovider.h"

namespace framework {
namespace {

// ThingType dereferences the schema found under this name without a check, so it must name a
// resource that the test provider registers.
const char* kThing = "kalvora_fwtest_thing";

// Each test gets a fresh ProviderService over the test provider and drives it through Call, on the
// test's own thread, with no gRPC server in between.
class Service : public ::testing::Test {
 protected:
  Service() : svc_(fwtest::NewProvider("0.0.0")) {}
  // The type that every msgpack value in these tests is encoded against and decoded with; Msgpack
  // and Decoded both go through it.
  Type ThingType() { return svc_.engine().ResourceSchema(kThing)->ValueType(); }
  std::string Msgpack(const Value& v) { return EncodeMsgpack(v, ThingType()); }
  // EXPECT rather than ASSERT because ASSERT can only return from a void function; on a failed
  // decode the test goes on with a default Value and fails later on its attributes.
  Value Decoded(const tfplugin6::DynamicValue& dv) {
    Value v;
    EXPECT_TRUE(DecodeMsgpack(dv.msgpack(), ThingType(), &v).ok());
    return v;
  }
  ProviderService svc_;
};

// Checks what the schema looks like once converted to protobuf: the flags of a write-only
// attribute, a nested attribute that has no type string but a nested_type, a set's type as JSON,
// and a single timeouts block.
TEST_F(Service, SchemaOnTheWire) {
  tfplugin6::GetProviderSchema::Request req;
  tfplugin6::GetProviderSchema::Response resp;
  ASSERT_TRUE(svc_.Call(req, &resp).ok());
  EXPECT_EQ(resp.diagnostics_size(), 0);
  EXPECT_TRUE(resp.has_provider());
  EXPECT_TRUE(resp.server_capabilities().plan_destroy());
  EXPECT_TRUE(resp.server_capabilities().get_provider_schema_optional());
  EXPECT_FALSE(resp.server_capabilities().move_resource_state());
  const auto& thing = resp.resource_schemas().at(kThing);
  std::vector<std::string> names;
  for (const auto& a : thing.block().attributes()) {
    names.push_back(a.name());
    if (a.name() == "password") {
      EXPECT_TRUE(a.write_only());
      EXPECT_EQ(a.type(), "\"string\"");
    }
    if (a.name() == "network") {
      EXPECT_TRUE(a.type().empty());
      EXPECT_EQ(a.nested_type().nesting(), tfplugin6::Schema::Object::SINGLE);
    }
    if (a.name() == "labels") {
      EXPECT_EQ(a.type(), "[\"set\",\"string\"]");
    }
  }
  // The test requires the attributes to arrive in ascending name order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  ASSERT_EQ(thing.block().block_types_size(), 1);
  EXPECT_EQ(thing.block().block_types(0).type_name(), "timeouts");
  EXPECT_EQ(thing.block().block_types(0).nesting(), tfplugin6::Schema::NestedBlock::SINGLE);
  EXPECT_TRUE(resp.data_source_schemas().count("kalvora_fwtest_echo"));
}

// Plans a create from a config with only name and zone set; the test expects an unknown id, mode
// filled in as "fast", no replacement paths and no private data.
TEST_F(Service, PlanCreateThroughMsgpack) {
  Value config = Value::Object(ThingType(), {{"name", Value::String("a")}, {"zone", Value::String("z")}});
  tfplugin6::PlanResourceChange::Request req;
  req.set_type_name(kThing);
  req.mutable_prior_state()->set_msgpack("\xc0");
  // The same encoded config serves as both the proposed state and the config.
  req.mutable_proposed_new_state()->set_msgpack(Msgpack(config));
  req.mutable_config()->set_msgpack(Msgpack(config));
  req.mutable_client_capabilities()->set_write_only_attributes_allowed(true);
  tfplugin6::PlanResourceChange::Response resp;
  ASSERT_TRUE(svc_.Call(req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 0);
  Value planned = Decoded(resp.planned_state());
  EXPECT_TRUE(planned.Attr("id").IsUnknown());
  EXPECT_TRUE(planned.Attr("mode").Equals(Value::String("fast")));
  EXPECT_EQ(resp.requires_replace_size(), 0);
  EXPECT_TRUE(resp.planned_private().empty());
}

// Two bad values, one inside a set and one in a write-only attribute, must give exactly two
// errors. Each path stops at the attribute with one step, and neither detail may quote the value
// it rejects.
TEST_F(Service, ValidationDiagnosticsStopPathsAtSets) {
  Type t = ThingType();
  Value config = Value::Object(t, {{"name", Value::String("a")},
                                   {"labels", Value::Set(Type::String(), {Value::String("far-too-long-label")})},
                                   {"password", Value::String("short")}});
  tfplugin6::ValidateResourceConfig::Request req;
  req.set_type_name(kThing);
  req.mutable_config()->set_msgpack(Msgpack(config));
  req.mutable_client_capabilities()->set_write_only_attributes_allowed(true);
  tfplugin6::ValidateResourceConfig::Response resp;
  ASSERT_TRUE(svc_.Call(req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 2);
  for (const auto& d : resp.diagnostics()) {
    EXPECT_EQ(d.severity(), tfplugin6::Diagnostic::ERROR);
    ASSERT_EQ(d.attribute().steps_size(), 1);
    EXPECT_EQ(d.detail().find("far-too-long-label"), std::string::npos) << "sensitive set element quoted";
    EXPECT_EQ(d.detail().find("short"), std::string::npos) << "write-only value quoted";
  }
}

// Upgrades a version-0 state given as raw JSON that carries a key the schema lacks; the test
// expects no diagnostics and the name kept.
TEST_F(Service, UpgradeReadsRawJSON) {
  tfplugin6::UpgradeResourceState::Request req;
  req.set_type_name(kThing);
  req.set_version(0);
  req.mutable_raw_state()->set_json(R"({"id":"th-a","name":"a","dropped":1})");
  tfplugin6::UpgradeResourceState::Response resp;
  ASSERT_TRUE(svc_.Call(req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 0);
  Value v = Decoded(resp.upgraded_state());
  EXPECT_TRUE(v.Attr("name").Equals(Value::String("a")));
}

// Imports by id "x1"; the test expects exactly one imported object, private data containing
// "adopted", and an id of "th-x1" built from the one given.
TEST_F(Service, ImportReturnsOneObjectWithPrivateState) {
  tfplugin6::ImportResourceState::Request req;
  req.set_type_name(kThing);
  req.set_id("x1");
  tfplugin6::ImportResourceState::Response resp;
  ASSERT_TRUE(svc_.Call(req, &resp).ok());
  ASSERT_EQ(resp.imported_resources_size(), 1);
  EXPECT_EQ(resp.imported_resources(0).type_name(), kThing);
  EXPECT_NE(resp.imported_resources(0).private_().find("adopted"), std::string::npos);
  Value v = Decoded(resp.imported_resources(0).state());
  EXPECT_TRUE(v.Attr("id").Equals(Value::String("th-x1")));
}

// A create that waits on its context for `hold` and tells how it ended.
enum class Ending { kNone, kCancelled, kDeadline, kNotInterrupted };

// Shared by the test thread and the thread running Create, hence the atomics.
struct WaitLog {
  std::atomic<bool> started{false};
  std::atomic<Ending> ending{Ending::kNone};
  std::atomic<std::chrono::steady_clock::time_point> ended_at{};
  // Not atomic: the tests set it before any call starts, and only Create reads it. The long
  // default lets a test whose stop never arrives still end.
  std::chrono::milliseconds hold{20000};
};

// A resource whose Create only waits on its context and records in the shared log whether, how and
// when the wait ended.
class waitingResource final : public Resource {
 public:
  explicit waitingResource(WaitLog* log) : log_(log) {}
  void Metadata(const ResourceMetadataRequest&, ResourceMetadataResponse& resp) override { resp.type_name = "w_wait"; }
  void Schema(ResourceSchemaResponse& resp) override {
    resp.schema.block.attributes["id"] = StringAttribute().Computed();
  }
  // WaitFor returns true when the context ends before hold runs out; Err then tells a cancel from
  // a deadline. If the full hold passes, the create fails with "Not interrupted".
  void Create(const base::Context& ctx, const CreateRequest&, CreateResponse& resp) override {
    log_->started = true;
    if (ctx.WaitFor(log_->hold)) {
      const bool cancelled = ctx.Err().Is(base::Cancelled());
      resp.diagnostics.AddError("Interrupted", cancelled ? "cancelled" : "deadline");
      End(cancelled ? Ending::kCancelled : Ending::kDeadline);
      return;
    }
    resp.diagnostics.AddError("Not interrupted", "the stop never arrived");
    End(Ending::kNotInterrupted);
  }
  void Read(const base::Context&, const ReadRequest&, ReadResponse&) override {}
  void Update(const base::Context&, const UpdateRequest&, UpdateResponse&) override {}
  void Delete(const base::Context&, const DeleteRequest&, DeleteResponse&) override {}

 private:
  // ended_at is stored before ending, and both are sequentially consistent, so a reader that sees
  // an ending other than kNone also sees its time.
  void End(Ending e) {
    log_->ended_at = std::chrono::steady_clock::now();
    log_->ending = e;
  }
  WaitLog* log_;
};

// The provider owns the log, and every resource it makes points at it, so the provider must
// outlive any call it serves.
class waitingProvider final : public Provider {
 public:
  WaitLog log;
  void Metadata(ProviderMetadataResponse& resp) override { resp.type_name = "w"; }
  void Schema(ProviderSchemaResponse&) override {}
  void Configure(const base::Context&, const ProviderConfigureRequest&, ProviderConfigureResponse&) override {}
  std::vector<ResourceFactory> Resources() override {
    return {[this] { return std::make_unique<waitingResource>(&log); }};
  }
  std::vector<DataSourceFactory> DataSources() override { return {}; }
};

// Builds a create for w_wait: planned state with an unknown id and an empty config object. Its
// schema is taken from the engine that will handle the request.
tfplugin6::ApplyResourceChange::Request WaitingCreate(ProviderService& svc) {
  Type t = svc.engine().ResourceSchema("w_wait")->ValueType();
  tfplugin6::ApplyResourceChange::Request req;
  req.set_type_name("w_wait");
  req.mutable_prior_state()->set_msgpack("\xc0");
  req.mutable_planned_state()->set_msgpack(
      EncodeMsgpack(Value::Object(t, {{"id", Value::Unknown(Type::String())}}), t));
  req.mutable_config()->set_msgpack(EncodeMsgpack(Value::Object(t, {}), t));
  return req;
}

// StopProvider, sent in process, must end a create that is already waiting, and the create must
// report a cancel.
TEST(StopProvider, CancelsCallsInFlight) {
  auto provider = std::make_shared<waitingProvider>();
  ProviderService svc(provider);
  const auto req = WaitingCreate(svc);
  tfplugin6::ApplyResourceChange::Response resp;
  std::thread call([&] { svc.Call(req, &resp); });
  // Polls for up to about ten seconds until Create has started, so the stop reaches a call that is
  // in flight.
  for (int i = 0; i < 10000 && !provider->log.started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Kept here and asserted only after join: an early return from ASSERT with the thread still
  // joinable would call std::terminate.
  const bool started = provider->log.started;
  tfplugin6::StopProvider::Request sreq;
  tfplugin6::StopProvider::Response sresp;
  ASSERT_TRUE(svc.Call(sreq, &sresp).ok());
  EXPECT_TRUE(sresp.error().empty());
  call.join();
  ASSERT_TRUE(started) << "the call never reached Create";
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).detail(), "cancelled");
}

// A service served over loopback gRPC, as the plugin server serves it.
struct Served {
  // Port 0 lets the system pick a free port, which BuildAndStart writes into port. If the server
  // does not start, stub stays null and the tests assert on it.
  explicit Served(std::shared_ptr<Provider> provider) : svc(std::move(provider)) {
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&svc);
    server = builder.BuildAndStart();
    if (!server || port == 0) return;
    stub = tfplugin6::Provider::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  }
  ~Served() {
    // A deadline of now cancels pending calls instead of waiting for them. The destructor body
    // runs before the members are destroyed, so the server stops before svc is destroyed.
    if (server) server->Shutdown(std::chrono::system_clock::now());
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  ProviderService svc;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<tfplugin6::Provider::Stub> stub;  // null when the server did not start
};

// Over gRPC, the host's cancel and a deadline that passes end the handler's
// context as a stop request does; a call left alone keeps its context.
TEST(CallOverGrpc, CancelAndDeadlineEndTheHandlersContext) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::chrono::milliseconds hold;      // how long Create waits when left alone
    std::chrono::milliseconds cancel;    // when the client cancels (0: never)
    std::chrono::milliseconds deadline;  // the call's deadline (0: none)
    Ending ending;
    grpc::StatusCode code;
  };
  // In the deadline case the handler still sees a cancel, not kDeadline: a passing gRPC deadline
  // reaches the context as a cancellation.
  const Case cases[] = {
      {"client cancels",
       std::chrono::milliseconds(20000),
       std::chrono::milliseconds(300),
       {},
       Ending::kCancelled,
       grpc::StatusCode::CANCELLED},
      {"deadline passes",
       std::chrono::milliseconds(20000),
       {},
       std::chrono::milliseconds(300),
       Ending::kCancelled,
       grpc::StatusCode::DEADLINE_EXCEEDED},
      {"left alone",
       std::chrono::milliseconds(300),
       {},
       std::chrono::milliseconds(20000),
       Ending::kNotInterrupted,
       grpc::StatusCode::OK},
  };
  // Each case gets its own provider, log and server, so no ending carries over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<waitingProvider>();
    provider->log.hold = c.hold;
    Served served(provider);
    ASSERT_TRUE(served.stub);
    auto& stub = served.stub;

    const auto req = WaitingCreate(served.svc);
    tfplugin6::ApplyResourceChange::Response resp;
    grpc::ClientContext ctx;
    const auto start = Clock::now();
    // ClientContext takes system_clock deadlines, while elapsed times are measured on
    // steady_clock.
    if (c.deadline.count() > 0) ctx.set_deadline(std::chrono::system_clock::now() + c.deadline);
    // Run through std::async so that this thread can cancel. The future's destructor waits for the
    // call, so an early ASSERT return still leaves no call using ctx or resp.
    auto call = std::async(std::launch::async, [&] { return stub->ApplyResourceChange(&ctx, req, &resp); });
    // When the handler's context should end: start plus the deadline, or, in the cancel case, the
    // moment TryCancel was called. In the left-alone case it is never checked.
    Clock::time_point interrupted = start + c.deadline;
    if (c.cancel.count() > 0) {
      std::this_thread::sleep_until(start + c.cancel);
      ASSERT_TRUE(provider->log.started);
      interrupted = Clock::now();
      ctx.TryCancel();
    }
    // The client can get its status before the handler thread has logged its end, so the loop
    // polls for up to about five seconds.
    const grpc::Status status = call.get();
    for (int i = 0; i < 5000 && provider->log.ending == Ending::kNone; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(provider->log.ending.load(), c.ending);
    if (c.ending == Ending::kNotInterrupted) {
      ASSERT_EQ(resp.diagnostics_size(), 1);
      EXPECT_EQ(resp.diagnostics(0).summary(), "Not interrupted");
    } else {
      // The handler returned at once, not when its own wait would have ended.
      EXPECT_LT(provider->log.ended_at.load() - interrupted, std::chrono::milliseconds(100));
    }
  }
}

// A create that throws what its configuration names: "std" a std::exception,
// "other" an int; anything else creates.
class throwingResource final : public Resource {
 public:
  void Metadata(const ResourceMetadataRequest&, ResourceMetadataResponse& resp) override { resp.type_name = "t_throw"; }
  void Schema(ResourceSchemaResponse& resp) override {
    resp.schema.block.attributes["id"] = StringAttribute().Computed();
    resp.schema.block.attributes["throw"] = StringAttribute().Optional();
  }
  // "std" throws a std::exception, "other" throws an int, and any other value creates.
  void Create(const base::Context&, const CreateRequest& req, CreateResponse& resp) override {
    const Value what = req.plan.GetAttribute(Path::Root("throw"));
    if (what.Equals(Value::String("std"))) throw std::runtime_error("the handler failed");
    if (what.Equals(Value::String("other"))) throw 42;
    // The state starts as a copy of the plan, and then the plan's unknown id is replaced with
    // "made".
    resp.state.SetRaw(req.plan.Raw());
    resp.state.SetAttribute(Path::Root("id"), Value::String("made"), resp.diagnostics);
  }
  void Read(const base::Context&, const ReadRequest&, ReadResponse&) override {}
  void Update(const base::Context&, const UpdateRequest&, UpdateResponse&) override {}
  void Delete(const base::Context&, const DeleteRequest&, DeleteResponse&) override {}
};

class throwingProvider final : public Provider {
 public:
  void Metadata(ProviderMetadataResponse& resp) override { resp.type_name = "t"; }
  void Schema(ProviderSchemaResponse&) override {}
  void Configure(const base::Context&, const ProviderConfigureRequest&, ProviderConfigureResponse&) override {}
  std::vector<ResourceFactory> Resources() override {
    return {[] { return std::make_unique<throwingResource>(); }};
  }
  std::vector<DataSourceFactory> DataSources() override { return {}; }
};

// A handler that throws ends its own call with gRPC's UNKNOWN status, not the
// process: the next call on the same server is answered.
TEST(CallOverGrpc, AThrowingHandlerEndsItsCallAndTheServerServesOn) {
  Served served(std::make_shared<throwingProvider>());
  ASSERT_TRUE(served.stub);
  const Type t = served.svc.engine().ResourceSchema("t_throw")->ValueType();
  // A fresh ClientContext per call, because one cannot be reused. The 20-second deadline makes a
  // server that has stopped answering fail the test instead of hanging it.
  auto create = [&](const Value& what, tfplugin6::ApplyResourceChange::Response* resp) {
    const Value planned = Value::Object(t, {{"id", Value::Unknown(Type::String())}, {"throw", what}});
    tfplugin6::ApplyResourceChange::Request req;
    req.set_type_name("t_throw");
    req.mutable_prior_state()->set_msgpack("\xc0");
    req.mutable_planned_state()->set_msgpack(EncodeMsgpack(planned, t));
    req.mutable_config()->set_msgpack(EncodeMsgpack(Value::Object(t, {{"throw", what}}), t));
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    return served.stub->ApplyResourceChange(&ctx, req, resp);
  };
  // Each kind of throw is followed by a normal create on the same server, which shows that the
  // server still answers after a handler has thrown.
  for (const char* what : {"std", "other"}) {
    SCOPED_TRACE(what);
    tfplugin6::ApplyResourceChange::Response thrown;
    const grpc::Status status = create(Value::String(what), &thrown);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
    // The test pins the exact status message as well as the code.
    EXPECT_EQ(status.error_message(), "Unexpected error in RPC handling");

    tfplugin6::ApplyResourceChange::Response made;
    // A null throw attribute matches neither case, so this create succeeds.
    ASSERT_TRUE(create(Value::Null(Type::String()), &made).ok());
    ASSERT_EQ(made.diagnostics_size(), 0);
    Value state;
    ASSERT_TRUE(DecodeMsgpack(made.new_state().msgpack(), t, &state).ok());
    EXPECT_TRUE(state.Attr("id").Equals(Value::String("made")));
  }
}

}  // namespace
}  // namespace framework

namespace framework {
namespace {

// Calls run on threads of their own: plans, validations and a configure at
// once must neither race nor disturb each other's answers.
TEST_F(Service, ConcurrentCallsAreIndependent) {
  // Six threads run 40 iterations each, 240 calls in all. Thread 0 configures at i = 0, 10, 20 and
  // 30, and every other iteration plans, so 4 configures interleave with 236 plans.
  Value config = Value::Object(ThingType(), {{"name", Value::String("a")}});
  const std::string bytes = Msgpack(config);
  // Any failing answer on any thread adds one here; the count must stay zero.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (t == 0 && i % 10 == 0) {
          tfplugin6::ConfigureProvider::Request creq;
          // The literal is split after \xa8 because a hex escape takes every hex digit that
          // follows it, so a following "e" would become part of the escape. The test expects this
          // configure to give no diagnostics.
          creq.mutable_config()->set_msgpack(
              "\x83\xa8"
              "endpoint\xc0\xaaproject_id\xc0\xa5token\xc0");
          tfplugin6::ConfigureProvider::Response cresp;
          svc_.Call(creq, &cresp);
          if (cresp.diagnostics_size() != 0) ++bad;
          continue;
        }
        tfplugin6::PlanResourceChange::Request req;
        req.set_type_name(kThing);
        req.mutable_prior_state()->set_msgpack("\xc0");
        req.mutable_proposed_new_state()->set_msgpack(bytes);
        req.mutable_config()->set_msgpack(bytes);
        tfplugin6::PlanResourceChange::Response resp;
        svc_.Call(req, &resp);
        Value planned;
        // A plan counts as bad if it has diagnostics, fails to decode, or comes back with an id
        // that is not unknown.
        if (resp.diagnostics_size() != 0 ||
            !DecodeMsgpack(resp.planned_state().msgpack(), ThingType(), &planned).ok() ||
            !planned.Attr("id").IsUnknown()) {
          ++bad;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace framework
