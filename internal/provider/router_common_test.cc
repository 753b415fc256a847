/*
 * Unit tests for the router helpers, each driving one function with a table of inputs and expected
 * outcomes. Validators are called through validate, which builds a request on the path "attr", and
 * verdict, which reduces the result to the one summary expected. Import tests start from a null
 * state and check both refused IDs, which must leave it null and not adopted, and accepted ones.
 * The failure tests build API errors from a JSON problem body and check the router-wide codes at
 * several statuses.
 */
#include "internal/provider/router_common.h"

#include <gtest/gtest.h>

#include "internal/klclient/problem.h"

namespace provider {
namespace {

namespace fw = framework;
using fw::Type;
using fw::Value;

// The request carries a path, the value and an empty object as the config. The diagnostics of each
// call are returned by value.
fw::Diagnostics validate(const fw::Validator& v, Value value) {
  fw::ValidatorRequest req;
  req.path = fw::Path::Root("attr");
  req.config_value = std::move(value);
  req.config = Value::Object({});
  fw::ValidatorResponse resp;
  v.Validate(req, resp);
  return resp.diagnostics;
}

// The one summary a validator reports for a text ("" when it passes).
std::string verdict(const fw::Validator& v, const std::string& text) {
  auto d = validate(v, Value::String(text));
  if (d.empty()) return "";
  // Besides giving the summary, each failing value must produce exactly one diagnostic on the
  // request's path; extra or pathless diagnostics fail the test.
  EXPECT_EQ(d.size(), 1u) << text;
  EXPECT_TRUE(d.items()[0].path.has_value() && d.items()[0].path->String() == "attr") << text;
  return d.items()[0].summary;
}

base::Error apiError(int status, const std::string& code) {
  // The body is a JSON problem with the same status inside and out, so between cases only the code
  // and status vary. The trailing arguments are left empty.
  return base::Error::FromDetail(klclient::parseAPIError(
      status, R"({"code":")" + code + R"(","detail":"router says no","status":)" + std::to_string(status) + "}", {},
      {}));
}

TEST(RouterAddressValidators, AddressOrPrefix) {
  ipv4OrPrefix v;
  const std::string notV4 = "Not an IPv4 address", badPrefix = "Invalid prefix length";
  const std::pair<std::string, std::string> cases[] = {
      {"10.0.0.5", ""},
      {"10.0.0.0/24", ""},
      {"0.0.0.0/0", ""},
      {"10.0.0.5/32", ""},
      {"10.0.0.5/24", ""},
      {"255.255.255.255", ""},
      {"10.0.0.0/33", badPrefix},
      {"10.0.0.0/024", badPrefix},
      {"10.0.0.0/+24", badPrefix},
      {"10.0.0.0/", badPrefix},
      {"10.0.0.0/24/8", badPrefix},
      {"10.0.0.0/ 24", badPrefix},
      {"10.0.0.256", notV4},
      {"010.0.0.1", notV4},
      {"/24", notV4},
      {"fe80::1", notV4},
      {"::ffff:10.0.0.5", notV4},
      {"10.0.0", notV4},
      {"10.0.0.1.2", notV4},
      {"10..0.1", notV4},
      {" 10.0.0.1", notV4},
      {"", notV4},
      {"1e1.0.0.1", notV4},
      {"10.0.0.1 ", notV4},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(verdict(v, text), want) << text;

  auto d = validate(v, Value::String("10.0.0.0/33"));
  EXPECT_EQ(d.items()[0].detail, "\"10.0.0.0/33\": the prefix after the slash must be a number from 0 to 32.");
  d = validate(v, Value::String("fe80::1"));
  EXPECT_EQ(d.items()[0].detail,
            "\"fe80::1\" must be an IPv4 address (10.0.0.5) or an IPv4/prefix range (10.0.0.0/24). IPv6 is not "
            "accepted by the router configuration.");
  // Null and unknown values must add nothing.
  EXPECT_TRUE(validate(v, Value::Null(Type::String())).empty());
  EXPECT_TRUE(validate(v, Value::Unknown(Type::String())).empty());
  EXPECT_EQ(v.Description(), "an IPv4 address or an IPv4/prefix range");
}

TEST(RouterAddressValidators, AddressOnly) {
  ipv4Only v;
  EXPECT_EQ(verdict(v, "10.0.0.5"), "");
  // A range, an IPv4-mapped IPv6 address, a leading zero and a host name all get the same summary.
  for (const char* bad : {"10.0.0.0/24", "::ffff:10.0.0.5", "10.0.0.05", "host.example"}) {
    EXPECT_EQ(verdict(v, bad), "Not an IPv4 address") << bad;
  }
  auto d = validate(v, Value::String("10.0.0.0/24"));
  EXPECT_EQ(d.items()[0].detail,
            "\"10.0.0.0/24\" must be the IPv4 address of one server (10.0.0.5): a forward leads to a machine, not "
            "to a range.");
  EXPECT_TRUE(validate(v, Value::Unknown(Type::String())).empty());
}

TEST(RouterTextValidators, NoControlCharacters) {
  noControlChars v;
  // true means the value must pass. Multi-byte UTF-8, the C1 control U+0085 and an invalid byte
  // are accepted, while tab, newline, NUL and DEL are refused. The NUL case passes an explicit
  // length, since a C string would end before it.
  const std::pair<std::string, bool> cases[] = {
      {"web\nserver", false},
      {"a\tb", false},
      {std::string("nul\0x", 5), false},
      {"del\x7f", false},
      {"caf\xc3\xa9", true},
      {"nel\xc2\x85", true},
      {"bad\xff utf8", true},
      {"", true},
  };
  for (const auto& [text, ok] : cases) {
    auto d = validate(v, Value::String(text));
    if (ok) {
      EXPECT_TRUE(d.empty()) << text;
      continue;
    }
    ASSERT_EQ(d.size(), 1u) << text;
    EXPECT_EQ(d.items()[0].summary, "The value contains a control character");
    EXPECT_EQ(d.items()[0].detail, "Line breaks and other control characters are not accepted by the platform.");
  }
  // One error per value, however many control characters it holds.
  EXPECT_EQ(validate(v, Value::String("a\nb\nc\t")).size(), 1u);
}

// The id attribute is a String only for Type::String(); any other type, such as the Type::Number()
// of the rule test, gives an Int64 id. The optional description lets the tests check that an
// import sets nothing but server_id and id.
std::shared_ptr<const fw::Schema> importSchema(Type idType) {
  auto s = std::make_shared<fw::Schema>();
  s->block.attributes["server_id"] = fw::Int64Attribute().Required();
  s->block.attributes["id"] = idType == Type::String() ? fw::Attribute(fw::StringAttribute().Computed())
                                                       : fw::Attribute(fw::Int64Attribute().Computed());
  s->block.attributes["description"] = fw::StringAttribute().Optional();
  return s;
}

fw::ImportStateResponse freshResponse(const std::shared_ptr<const fw::Schema>& s) {
  fw::ImportStateResponse resp;
  // The state starts null, so a refused import shows as a state that is still null.
  resp.state = fw::Data(s, Value::Null(s->ValueType()), "State");
  return resp;
}

bool isAdopted(const fw::ImportStateResponse& resp) {
  fw::Diagnostics d;
  // An import counts as adopted only when the private state holds the key "adopted" with the text
  // true.
  auto v = resp.private_state.GetKey("adopted", d);
  return v.has_value() && *v == "true";
}

TEST(RouterImportIDs, RuleNumbers) {
  const auto s = importSchema(Type::Number());
  // Cases that give only an id must be refused; valid numbers are above 0, so 0 cannot clash.
  // Leading blanks, a plus sign and text after the rule number are accepted. A blank before the
  // comma, another separator, a newline after the comma and an oversized server number are
  // refused.
  struct Case {
    std::string id;
    int64_t server = 0, rule = 0;  // 0: refused
  } cases[] = {
      {"11102,2010", 11102, 2010},
      {"  11102, 2010", 11102, 2010},
      {"11102,2010x", 11102, 2010},
      {"+11102,+2010", 11102, 2010},
      {"11102,2010 trailing", 11102, 2010},
      {"11102 ,2010"},
      {"11102;2010"},
      {"0,2010"},
      {"11102,-5"},
      {"11102,0"},
      {"abc"},
      {"11102,"},
      {",2010"},
      {"11102,x2010"},
      {"11102,\n2010"},
      {"99999999999999999999,2010"},
      {""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto resp = freshResponse(s);
    importRouterRuleID(c.id, resp, "router firewall rule");
    // A refused ID must give exactly one error that names the kind passed in and quotes the ID,
    // and it must leave the state null and unadopted.
    if (c.server == 0) {
      ASSERT_EQ(resp.diagnostics.size(), 1u);
      EXPECT_EQ(resp.diagnostics.items()[0].summary, "Invalid ID: router firewall rule");
      EXPECT_EQ(resp.diagnostics.items()[0].detail,
                "Expected <server ID>,<rule number> - for example 11102,2010. Got " + fw::GoQuote(c.id) + ".");
      EXPECT_TRUE(resp.state.IsNull());
      EXPECT_FALSE(isAdopted(resp));
      continue;
    }
    ASSERT_FALSE(resp.diagnostics.HasError());
    EXPECT_TRUE(resp.state.GetAttribute(fw::Path::Root("server_id")).Equals(Value::Int(c.server)));
    EXPECT_TRUE(resp.state.GetAttribute(fw::Path::Root("id")).Equals(Value::Int(c.rule)));
    // description must stay null, because the import sets only the two ID attributes.
    EXPECT_TRUE(resp.state.GetAttribute(fw::Path::Root("description")).IsNull());
    EXPECT_TRUE(isAdopted(resp));
  }
}

TEST(RouterImportIDs, DeviceIDs) {
  const auto s = importSchema(Type::String());
  // As with rule numbers, a server of 0 marks a refused case. Only dev followed by digits is a
  // device ID, and the match is case sensitive. Text after a blank is dropped, so " dev12 comment"
  // gives dev12.
  struct Case {
    std::string id;
    int64_t server = 0;  // 0: refused
    std::string device;
  } cases[] = {
      {"11102,dev1", 11102, "dev1"},
      {"11102, dev12 comment", 11102, "dev12"},
      {" 7,dev0", 7, "dev0"},
      {"11102,device1"},
      {"11102,dev"},
      {"0,dev1"},
      {"-3,dev1"},
      {"11102 ,dev1"},
      {"11102,"},
      {"dev1"},
      {"11102,dev1x"},
      {"11102,Dev1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto resp = freshResponse(s);
    importVpnDeviceID(c.id, resp, "router WireGuard device");
    if (c.server == 0) {
      ASSERT_EQ(resp.diagnostics.size(), 1u);
      EXPECT_EQ(resp.diagnostics.items()[0].summary, "Invalid ID: router WireGuard device");
      EXPECT_EQ(resp.diagnostics.items()[0].detail,
                "Expected <server ID>,<device ID> - for example 11102,dev1. Got " + fw::GoQuote(c.id) + ".");
      EXPECT_TRUE(resp.state.IsNull());
      EXPECT_FALSE(isAdopted(resp));
      continue;
    }
    ASSERT_FALSE(resp.diagnostics.HasError());
    EXPECT_TRUE(resp.state.GetAttribute(fw::Path::Root("server_id")).Equals(Value::Int(c.server)));
    // The device ID is stored as a string, not converted to a number.
    EXPECT_TRUE(resp.state.GetAttribute(fw::Path::Root("id")).Equals(Value::String(c.device)));
    EXPECT_TRUE(isAdopted(resp));
  }
}

TEST(RouterWarnings, UnsavedOnlyWhenTheAnswerSaysSo) {
  // Neither an absent flag nor true may produce a warning.
  for (std::optional<bool> saved : {std::optional<bool>(), std::optional<bool>(true)}) {
    fw::Diagnostics d;
    warnUnsaved(d, saved, "rule 2010 of router 7");
    EXPECT_TRUE(d.empty());
  }
  fw::Diagnostics d;
  warnUnsaved(d, false, "rule 2010 of router 7");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].severity, fw::Severity::kWarning);
  EXPECT_EQ(d.items()[0].summary, "The router did not save its configuration");
  EXPECT_EQ(d.items()[0].detail,
            "The change to rule 2010 of router 7 is applied and in effect, but the router failed to write it to its "
            "boot configuration: it will NOT survive a router reboot. To save it, apply any firewall rule or port "
            "forward of this router again with the same values (for example, taint one and re-apply) - the router "
            "saves its whole configuration at once.");
  // The warning is not tied to any attribute.
  EXPECT_FALSE(d.items()[0].path.has_value());
}

TEST(RouterFailures, RouterWideCodesWhateverTheStatus) {
  struct Case {
    std::string code, summary;
    std::string detail;  // before the error's own text
  };
  const std::string unpaid =
      "While the balance is unpaid or the project is suspended you can still read, delete rules, forwards and "
      "devices, and switch tunnels off; creating, changing and switching on wait for the payment.\n\n";
  // Every code, including both unpaid ones, is tried at four statuses, so the status never decides
  // whether a code is router-wide.
  const Case cases[] = {
      {"server_busy", "The router is busy with another change",
       "Another change to this router was still running (the platform allows one at a time), and the retries ran "
       "out. Run terraform apply again.\n\n"},
      {"not_a_router", "Server 11102 is not a router",
       "Router configuration (access rules, port forwards, VPN tunnels) exists only on a server created from the "
       "router image. Point server_id at the router of your private network.\n\n"},
      {"client_has_debt", "The project is suspended or has an unpaid balance", unpaid},
      {"service_suspended", "The project is suspended or has an unpaid balance", unpaid},
      {"router_unreachable", "The router did not respond",
       "The platform could not reach the router to apply or read back the change. If this was a change, it MAY "
       "still have been applied: run terraform plan to see what the router holds now, then apply again.\n\n"},
      {"router_apply_failed", "The router refused the change",
       "The router did not accept the configuration change and kept its previous set. The request itself is "
       "valid: run terraform apply again.\n\n"},
      {"router_not_configured", "The router has no public address or management key",
       "The platform cannot talk to this router until it has a public address and a management key. Check the "
       "router in the client area.\n\n"},
  };
  for (const auto& c : cases) {
    for (int status : {409, 422, 502, 503}) {
      SCOPED_TRACE(c.code + " " + std::to_string(status));
      const base::Error err = apiError(status, c.code);
      fw::Diagnostics d;
      // The not_a_router summary carries the server number passed here.
      ASSERT_TRUE(routerFailureDiag(d, err, 11102));
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(d.items()[0].severity, fw::Severity::kError);
      EXPECT_EQ(d.items()[0].summary, c.summary);
      EXPECT_FALSE(d.items()[0].path.has_value());
      // The detail is the table text followed by the error's own message, separated by the blank
      // line that ends the table text.
      EXPECT_EQ(d.items()[0].detail, c.detail + err.Message());
    }
  }

  fw::Diagnostics none;
  // A code outside the table, an error without an API code and an empty error all return false and
  // add nothing to the shared diagnostics.
  EXPECT_FALSE(routerFailureDiag(none, apiError(409, "router_rule_taken"), 1));
  EXPECT_FALSE(routerFailureDiag(none, base::Error::New("connection reset"), 1));
  EXPECT_FALSE(routerFailureDiag(none, base::Error(), 1));
  EXPECT_TRUE(none.empty());
}

TEST(RouterLists, AlwaysAKnownList) {
  const Value empty = stringListValue(std::optional<std::vector<std::string>>());
  EXPECT_TRUE(empty.IsKnown());
  EXPECT_TRUE(empty.Equals(Value::List(Type::String(), {})));
  // Empty strings stay in the list as they are; they are neither dropped nor turned into null.
  const Value some = stringListValue(std::vector<std::string>{"-m state", "", "x"});
  EXPECT_TRUE(
      some.Equals(Value::List(Type::String(), {Value::String("-m state"), Value::String(""), Value::String("x")})));
}

}  // namespace
}  // namespace provider
