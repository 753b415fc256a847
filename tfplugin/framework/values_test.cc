#include <gtest/gtest.h>

#include "tfplugin/framework/codec.h"
#include "tfplugin/framework/values.h"

namespace framework {
namespace {

std::string Hex(std::string_view bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string Bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

Type SmallObject() {
  return Type::Object({{"id", Type::String()},
                       {"n", Type::String()},
                       {"size", Type::Number()},
                       {"tags", Type::List(Type::String())}});
}

// The byte forms measured against the hosts' own encoder.
TEST(Msgpack, EncodesTheHostsByteForms) {
  struct Case {
    const char* name;
    Value v;
    Type t;
    const char* hex;
  } cases[] = {
      {"object with every attribute, keys sorted",
       Value::Object(SmallObject(), {{"id", Value::String("a")},
                                     {"size", Value::Int(10)},
                                     {"tags", Value::List(Type::String(), {Value::String("x")})}}),
       SmallObject(), "84 a2 69 64 a1 61 a1 6e c0 a4 73 69 7a 65 0a a4 74 61 67 73 91 a1 78"},
      {"unknown", Value::Unknown(Type::String()), Type::String(), "d4 00 00"},
      {"string in a dynamic slot", Value::String("hi"), Type::Dynamic(),
       "92 c4 08 22 73 74 72 69 6e 67 22 a2 68 69"},
      {"float", Value::Float(1.5), Type::Number(), "cb 3f f8 00 00 00 00 00 00"},
      {"negative fixint", Value::Int(-3), Type::Number(), "fd"},
      {"uint16", Value::Int(300), Type::Number(), "cd 01 2c"},
      {"null", Value::Null(Type::String()), Type::String(), "c0"},
      {"null of dynamic type", Value::Null(Type::Dynamic()), Type::Dynamic(), "c0"},
      {"bools", Value::Bool(true), Type::Bool(), "c3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(EncodeMsgpack(c.v, c.t)), c.hex) << c.name;
    Value back;
    ASSERT_TRUE(DecodeMsgpack(Bytes(c.hex), c.t, &back).ok()) << c.name;
    EXPECT_TRUE(back.Equals(c.v)) << c.name << ": " << back.Text();
  }
}

TEST(Msgpack, BigNumbersTravelAsDecimalText) {
  auto n = Number::Parse("123456789012345678901234567890");
  ASSERT_TRUE(n);
  std::string bytes = EncodeMsgpack(Value::NumberVal(*n), Type::Number());
  EXPECT_EQ(Hex(bytes.substr(0, 1)), "be");
  EXPECT_EQ(bytes.substr(1), "123456789012345678901234567890");
  Value back;
  ASSERT_TRUE(DecodeMsgpack(bytes, Type::Number(), &back).ok());
  EXPECT_EQ(back.AsNumber().Text(), "123456789012345678901234567890");
}

TEST(Msgpack, DecodesEveryAcceptedForm) {
  struct Case {
    const char* name;
    const char* hex;
    Type t;
    Value want;
  } cases[] = {
      {"refined unknown string", "c7 07 0c 82 01 c2 02 a2 61 62", Type::String(), Value::Unknown(Type::String())},
      {"refinement with an unknown key", "c7 03 0c 81 09 c3", Type::Number(), Value::Unknown(Type::Number())},
      {"unknown with an empty payload", "c7 00 00", Type::Bool(), Value::Unknown(Type::Bool())},
      {"number as string", "a3 34 2e 35", Type::Number(), Value::Float(4.5)},
      {"int8", "d0 80", Type::Number(), Value::Int(-128)},
      {"int64", "d3 ff ff ff ff ff ff ff fe", Type::Number(), Value::Int(-2)},
      {"uint64 above int64", "cf ff ff ff ff ff ff ff ff", Type::Number(),
       Value::NumberVal(*Number::Parse("18446744073709551615"))},
      {"float32", "ca 3f c0 00 00", Type::Number(), Value::Float(1.5)},
      {"float64 that is integral", "cb 40 24 00 00 00 00 00 00", Type::Number(), Value::Int(10)},
      {"set duplicates collapse", "92 a1 61 a1 61", Type::Set(Type::String()),
       Value::Set(Type::String(), {Value::String("a")})},
      {"unknown in a dynamic slot", "d4 00 00", Type::Dynamic(), Value::Unknown(Type::Dynamic())},
      {"map", "81 a1 6b 01", Type::Map(Type::Number()), Value::Map(Type::Number(), {{"k", Value::Int(1)}})},
  };
  for (const auto& c : cases) {
    Value v;
    auto err = DecodeMsgpack(Bytes(c.hex), c.t, &v);
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.Message();
    EXPECT_TRUE(v.Equals(c.want)) << c.name << ": got " << v.Text();
  }
}

TEST(Msgpack, RefusesMalformedInput) {
  const Type obj = Type::Object({{"a", Type::String()}, {"b", Type::String()}});
  struct Case {
    const char* name;
    const char* hex;
    Type t;
  } cases[] = {
      {"object missing an attribute", "81 a1 61 c0", obj},
      {"object with an unknown attribute", "82 a1 61 c0 a1 7a c0", obj},
      {"extension with a payload that is not a refinement", "d5 05 00 00", Type::String()},
      {"truncated string", "a5 61 62", Type::String()},
      {"trailing bytes", "c0 c0", Type::String()},
      {"wrong kind", "c3", Type::String()},
      {"malformed number text", "a2 31 78", Type::Number()},
      {"dynamic with a bad type", "92 c4 03 22 78 22 c0", Type::Dynamic()},
      {"array claiming more elements than bytes", "dd 7f ff ff ff", Type::List(Type::String())},
  };
  for (const auto& c : cases) {
    Value v;
    EXPECT_FALSE(DecodeMsgpack(Bytes(c.hex), c.t, &v).ok()) << c.name;
  }
}

TEST(Msgpack, NestedObjectsCarryEveryAttribute) {
  Type inner = Type::Object({{"x", Type::String()}, {"y", Type::Number()}});
  Type t = Type::Object({{"blocks", Type::List(inner)}, {"d", Type::Dynamic()}});
  Value v = Value::Object(t, {{"blocks", Value::List(inner, {Value::Object(inner, {{"x", Value::String("a")}})})}});
  std::string bytes = EncodeMsgpack(v, t);
  Value back;
  ASSERT_TRUE(DecodeMsgpack(bytes, t, &back).ok());
  EXPECT_TRUE(back.Equals(v));
  EXPECT_EQ(back.Attr("blocks").Elements()[0].Members().size(), 2u);
}

TEST(TypeJSON, RoundTripsAndRefusesGarbage) {
  const char* good[] = {
      "\"string\"", "\"number\"", "\"bool\"", "\"dynamic\"", "[\"list\",\"string\"]", "[\"set\",\"number\"]",
      "[\"map\",[\"list\",\"bool\"]]", "[\"object\",{\"a\":\"string\",\"b\":\"number\"}]",
      "[\"object\",{\"a\":\"string\",\"b\":\"number\"},[\"b\"]]", "[\"tuple\",[\"string\",\"bool\"]]",
  };
  for (const char* g : good) {
    Type t;
    auto err = ParseTypeJSON(g, &t);
    ASSERT_TRUE(err.ok()) << g << ": " << err.Message();
    EXPECT_EQ(t.ToJSON(), g);
  }
  Type spaced;
  ASSERT_TRUE(ParseTypeJSON(" [ \"object\" , { \"b\" : \"bool\", \"a\":\"string\" } ] ", &spaced).ok());
  EXPECT_EQ(spaced.ToJSON(), "[\"object\",{\"a\":\"string\",\"b\":\"bool\"}]");
  const char* bad[] = {"\"strin\"", "[\"list\"]", "[\"list\",\"string\",1]", "[\"frob\",\"string\"]",
                       "\"string\" x", "[\"object\",{\"a\":\"string\"},[\"z\"]]", "42"};
  for (const char* b : bad) {
    Type t;
    EXPECT_FALSE(ParseTypeJSON(b, &t).ok()) << b;
  }
}

TEST(JSONCodec, DecodesRawStateLeniently) {
  Type inner = Type::Object({{"x", Type::String()}});
  Type t = Type::Object({{"id", Type::String()},
                         {"count", Type::Number()},
                         {"on", Type::Bool()},
                         {"items", Type::List(inner)},
                         {"d", Type::Dynamic()}});
  Value v;
  auto err = DecodeJSON(
      R"({"id":7,"count":"1e3","on":"1","gone":true,"items":[{"x":"a","old":1}],"d":{"value":"hi","type":"string"}})",
      t, &v, /*ignore_unknown_attributes=*/true);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(v.Attr("id").AsString(), "7");
  EXPECT_TRUE(v.Attr("count").Equals(Value::Int(1000)));
  EXPECT_TRUE(v.Attr("on").AsBool());
  EXPECT_EQ(v.Attr("items").Elements()[0].Attr("x").AsString(), "a");
  EXPECT_TRUE(v.Attr("d").Equals(Value::String("hi")));

  Value strict;
  EXPECT_FALSE(DecodeJSON(R"({"gone":true})", t, &strict).ok());
}

TEST(JSONCodec, EncodesEveryAttributeAndRefusesUnknown) {
  Type t = Type::Object({{"a", Type::String()}, {"b", Type::Number()}});
  std::string out;
  ASSERT_TRUE(EncodeJSON(Value::Object(t, {{"b", Value::Float(0.25)}}), t, &out).ok());
  EXPECT_EQ(out, R"({"a":null,"b":0.25})");
  EXPECT_FALSE(EncodeJSON(Value::Unknown(t), t, &out).ok());
}

TEST(Numbers, HaveOneCanonicalForm) {
  EXPECT_TRUE(Value::Int(1).Equals(Value::NumberVal(*Number::Parse("1.000"))));
  EXPECT_TRUE(Value::Float(1.5).Equals(Value::NumberVal(*Number::Parse("01.50"))));
  EXPECT_TRUE(Value::Float(2.0).Equals(Value::Int(2)));
  EXPECT_FALSE(Value::Float(1.5).Equals(Value::Float(1.25)));
  EXPECT_LT(Number::Parse("-5")->Compare(*Number::Parse("-4.5")), 0);
  EXPECT_GT(Number::Parse("123456789012345678901234567890")->Compare(Number::Int(INT64_MAX)), 0);
  EXPECT_FALSE(Number::Parse("1e3"));
  EXPECT_FALSE(Number::Parse("."));
  EXPECT_FALSE(Number::Parse("1.5")->IsIntegral());
}

TEST(Values, EqualityIsExactAndSetsCompareAsSets) {
  Value a = Value::Set(Type::String(), {Value::String("x"), Value::String("y")});
  Value b = Value::Set(Type::String(), {Value::String("y"), Value::String("x"), Value::String("x")});
  EXPECT_TRUE(a.Equals(b));
  EXPECT_EQ(b.Length(), 2u);
  EXPECT_FALSE(Value::List(Type::String(), {Value::String("x"), Value::String("y")})
                   .Equals(Value::List(Type::String(), {Value::String("y"), Value::String("x")})));
  EXPECT_FALSE(Value::Null(Type::String()).Equals(Value::Unknown(Type::String())));
  EXPECT_TRUE(Value::Unknown(Type::String()).Equals(Value::Unknown(Type::String())));
  EXPECT_FALSE(Value::Null(Type::String()).Equals(Value::String("")));
  EXPECT_FALSE(Value::Null(Type::String()).Equals(Value::Null(Type::Number())));
  // Two unknown elements (say, two variables not known yet) stay two elements.
  EXPECT_EQ(Value::Set(Type::String(), {Value::Unknown(Type::String()), Value::Unknown(Type::String())}).Length(), 2u);
}

TEST(Values, TextForms) {
  EXPECT_EQ(Value::String("a\"b").Text(), "\"a\\\"b\"");
  EXPECT_EQ(Value::Int(-4).Text(), "-4");
  EXPECT_EQ(Value::Float(1.5).Text(), "1.500000");
  EXPECT_EQ(Value::Null(Type::String()).Text(), "<null>");
  EXPECT_EQ(Value::Unknown(Type::String()).Text(), "<unknown>");
  EXPECT_EQ(Value::List(Type::Number(), {Value::Int(1), Value::Int(2)}).Text(), "[1,2]");
  EXPECT_EQ(Value::Object({{"b", Value::Bool(true)}, {"a", Value::String("x")}}).Text(), "{\"a\":\"x\",\"b\":true}");
}

TEST(GoQuoteTest, EscapesLikeGo) {
  EXPECT_EQ(GoQuote("plain"), "\"plain\"");
  EXPECT_EQ(GoQuote("tab\there"), "\"tab\\there\"");
  EXPECT_EQ(GoQuote("\x01"), "\"\\x01\"");
  EXPECT_EQ(GoQuote("\xff"), "\"\\xff\"");
  EXPECT_EQ(GoQuote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(GoQuote("\xc2\x85"), "\"\\u0085\"");
  EXPECT_EQ(ToValidUTF8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace framework
