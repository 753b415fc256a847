// Unknown values with refinements as the service receives them: the ones the
// hosts send plan as usual, a malformed one comes back as an error
// diagnostic wherever it arrives (configuration, prior state, current state)
// instead of being read as a plain unknown, a create or a vanished object.
#include <gtest/gtest.h>

#include "tfplugin/framework/codec.h"
#include "tfplugin/framework/service.h"
#include "tfplugin/framework/testprovider/testprovider.h"

namespace framework {
namespace {

const char* kThing = "kalvora_fwtest_thing";
// An unknown with refinements: ext 8, code 12, then the payload.
std::string Refined(std::string_view payload) {
  return std::string{'\xc7', static_cast<char>(payload.size()), '\x0c'} + std::string(payload);
}

// The refinements OpenTofu and Terraform send for an unknown string: not
// null, a known prefix.
const std::string kHostRefinement = Refined(
    "\x82\x01\xc2\x02\xa2"
    "eu");
// A string prefix on a number: the hosts refuse it, and so must we.
const std::string kMisfit = Refined(
    "\x81\x02\xa6"
    "SECRET");

class Refinements : public ::testing::Test {
 protected:
  Refinements() : svc_(fwtest::NewProvider("0.0.0")) {}
  Type ThingType() { return svc_.engine().ResourceSchema(kThing)->ValueType(); }

  // The encoded thing (a stored one `with_id`) whose null attribute `attr`
  // is replaced by the bytes `raw`.
  std::string Thing(bool with_id, const std::string& attr = "", const std::string& raw = "") {
    std::map<std::string, Value> attrs{{"name", Value::String("a")}};
    if (with_id) {
      attrs["id"] = Value::String("th-1");
      attrs["mode"] = Value::String("fast");
    }
    std::string bytes = EncodeMsgpack(Value::Object(ThingType(), attrs), ThingType());
    if (attr.empty()) return bytes;
    std::string key = std::string(1, static_cast<char>(0xa0 | attr.size())) + attr + "\xc0";
    size_t at = bytes.find(key);
    EXPECT_NE(at, std::string::npos) << attr;
    return bytes.replace(at + key.size() - 1, 1, raw);
  }

  ProviderService svc_;
};

void ExpectReadError(const google::protobuf::RepeatedPtrField<tfplugin6::Diagnostic>& diags, const char* what) {
  ASSERT_EQ(diags.size(), 1);
  EXPECT_EQ(diags[0].severity(), tfplugin6::Diagnostic::ERROR);
  EXPECT_EQ(diags[0].summary(), "Unable to Read Request");
  const std::string& detail = diags[0].detail();
  EXPECT_NE(detail.find(std::string("when decoding the ") + what + " sent by Terraform"), std::string::npos) << detail;
  EXPECT_NE(detail.find("Error: msgpack: attribute size: malformed unknown value refinements: a string prefix does "
                        "not fit a value of type number"),
            std::string::npos)
      << detail;
  EXPECT_EQ(detail.find("SECRET"), std::string::npos) << "input bytes quoted";
}

TEST_F(Refinements, TheHostsOwnPlanAsAPlainUnknown) {
  std::string config = Thing(false, "zone", kHostRefinement);
  tfplugin6::PlanResourceChange::Request req;
  req.set_type_name(kThing);
  req.mutable_prior_state()->set_msgpack("\xc0");
  req.mutable_proposed_new_state()->set_msgpack(config);
  req.mutable_config()->set_msgpack(config);
  tfplugin6::PlanResourceChange::Response resp;
  ASSERT_TRUE(svc_.Call(req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 0) << resp.diagnostics(0).detail();
  Value planned;
  ASSERT_TRUE(DecodeMsgpack(resp.planned_state().msgpack(), ThingType(), &planned).ok());
  EXPECT_TRUE(planned.Attr("zone").IsUnknown());
  EXPECT_TRUE(planned.Attr("name").Equals(Value::String("a")));
}

TEST_F(Refinements, MalformedOnesAreErrorDiagnosticsWhereverTheyArrive) {
  // Configuration of a plan: no plain unknown is planned.
  tfplugin6::PlanResourceChange::Request plan;
  plan.set_type_name(kThing);
  plan.mutable_prior_state()->set_msgpack("\xc0");
  plan.mutable_proposed_new_state()->set_msgpack(Thing(false));
  plan.mutable_config()->set_msgpack(Thing(false, "size", kMisfit));
  tfplugin6::PlanResourceChange::Response from_config;
  ASSERT_TRUE(svc_.Call(plan, &from_config).ok());
  ExpectReadError(from_config.diagnostics(), "configuration");
  EXPECT_TRUE(from_config.planned_state().msgpack().empty());

  // Prior state of a plan: no create is planned.
  plan.mutable_prior_state()->set_msgpack(Thing(true, "size", kMisfit));
  plan.mutable_config()->set_msgpack(Thing(false));
  tfplugin6::PlanResourceChange::Response from_prior;
  ASSERT_TRUE(svc_.Call(plan, &from_prior).ok());
  ExpectReadError(from_prior.diagnostics(), "prior state");
  EXPECT_TRUE(from_prior.planned_state().msgpack().empty());

  // Current state of a read: the object is not reported gone.
  tfplugin6::ReadResource::Request read;
  read.set_type_name(kThing);
  read.mutable_current_state()->set_msgpack(Thing(true, "size", kMisfit));
  read.set_private_("kept");
  tfplugin6::ReadResource::Response from_current;
  ASSERT_TRUE(svc_.Call(read, &from_current).ok());
  ExpectReadError(from_current.diagnostics(), "prior state");
  EXPECT_EQ(from_current.new_state().msgpack(), read.current_state().msgpack()) << "the state was replaced";
  EXPECT_EQ(from_current.private_(), "kept");
}

}  // namespace
}  // namespace framework
