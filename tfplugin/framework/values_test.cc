/*
 * Tests the value layer's wire and text forms: msgpack encoding and decoding against fixed byte
 * strings, unknown-value refinements that the decoder reads and then drops, error messages that
 * name a path but never echo input bytes, the JSON type syntax, lenient JSON state decoding,
 * canonical numbers, value equality and text, and Go-style quoting. Hex and Bytes turn byte
 * strings to and from spaced hex so that expectations read as byte lists. Refined and
 * PrefixPayload build extension frames of chosen sizes. Most tests are tables of cases run in a
 * loop, with the case name streamed into each failure message.
 */
#include <gtest/gtest.h>

#include "tfplugin/framework/codec.h"
#include "tfplugin/framework/values.h"

namespace framework {
namespace {

// Renders each byte as two lowercase hex digits, high nibble first, separated by single spaces.
// For example, the bytes 0x0a and 0xff become "0a ff", and an empty input gives an empty string.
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

// Reverses Hex: it skips spaces and reads two characters at a time as one hex byte, so
// Bytes(Hex(x)) == x. Digits must come in unbroken pairs; an odd or non-hex pair makes std::stoi
// read a wrong value or throw.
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

// Holds four attributes whose names are already in sorted order. The first msgpack case uses this
// as both the value's type and the encoding type.
Type SmallObject() {
  return Type::Object(
      {{"id", Type::String()}, {"n", Type::String()}, {"size", Type::Number()}, {"tags", Type::List(Type::String())}});
}

// The byte forms measured against the hosts' own encoder.
TEST(Msgpack, EncodesTheHostsByteForms) {
  // Each case is checked in both directions: encoding `v` must give exactly `hex`, and decoding
  // `hex` must give a value equal to `v`.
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
      {"string in a dynamic slot", Value::String("hi"), Type::Dynamic(), "92 c4 08 22 73 74 72 69 6e 67 22 a2 68 69"},
      {"float", Value::Float(1.5), Type::Number(), "cb 3f f8 00 00 00 00 00 00"},
      {"negative fixint", Value::Int(-3), Type::Number(), "fd"},
      {"uint16", Value::Int(300), Type::Number(), "cd 01 2c"},
      {"null", Value::Null(Type::String()), Type::String(), "c0"},
      {"null of dynamic type", Value::Null(Type::Dynamic()), Type::Dynamic(), "c0"},
      {"bools", Value::Bool(true), Type::Bool(), "c3"},
  };
  for (const auto& c : cases) {
    // The first case's value leaves out one of the four attributes, and the decoder refuses
    // objects that miss an attribute. For this round trip to pass, the encoder must still write
    // that attribute.
    EXPECT_EQ(Hex(EncodeMsgpack(c.v, c.t)), c.hex) << c.name;
    Value back;
    // ASSERT ends the whole test on a failed decode, so later cases are not run and Equals never
    // sees an unset value.
    ASSERT_TRUE(DecodeMsgpack(Bytes(c.hex), c.t, &back).ok()) << c.name;
    EXPECT_TRUE(back.Equals(c.v)) << c.name << ": " << back.Text();
  }
}

// Thirty digits exceed both int64 and uint64, so the number is sent as text. The encoding is one
// header byte followed by the raw digits with no further length bytes, and decoding returns the
// same digit string exactly.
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

// These cases are checked only in the decoding direction. Examples are a number sent as a string,
// a float64 holding an integral value that equals Value::Int(10), and a uint64 past INT64_MAX kept
// exact through Number::Parse. Repeated set elements collapse to one, and refinements, including
// one with an unrecognised key, still read as plain unknowns.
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
    // The error text goes into the failure message to show why a form was refused.
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.Message();
    EXPECT_TRUE(v.Equals(c.want)) << c.name << ": got " << v.Text();
  }
}

// Each input must be refused, and the output value is not examined. The cases cover object
// attribute count and names checked against the type, truncation, leftover bytes after a complete
// value, a kind that does not match the type, bad number text, a malformed dynamic type, and an
// array whose claimed count cannot fit the bytes that follow.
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

// An unknown value with refinements, in the ext 8 or ext 16 form the hosts
// pick by payload size.
std::string Refined(std::string_view payload) {
  // A payload of 256 bytes or more takes a two-byte big-endian length, so PrefixPayload(1024) gets
  // the length bytes 0x04 0x00. Payloads must stay below 65536 bytes for those two bytes to hold
  // the size.
  std::string out;
  if (payload.size() < 256) {
    out = {'\xc7', static_cast<char>(payload.size())};
  } else {
    out = {'\xc8', static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size() & 0xff)};
  }
  // In both forms, the extension type byte sits after the length and before the payload.
  out += '\x0c';
  out += payload;
  return out;
}

// A string-prefix refinement whose payload is exactly `size` bytes.
std::string PrefixPayload(size_t size) {
  // The payload is three fixed bytes, then the string length n as two big-endian bytes, then n
  // filler characters, so the total is 3 + 2 + n == size. For size 1024, n is 1019. `size` must be
  // at least 5, and n must fit in 16 bits.
  std::string p = Bytes("81 02 da");
  size_t n = size - p.size() - 2;
  p += static_cast<char>(n >> 8);
  p += static_cast<char>(n & 0xff);
  return p + std::string(n, 'x');
}

// Every case must decode to a plain unknown of its type, whatever the refinement says, and then
// encode as the three-byte plain unknown, so no refinement survives a round trip. The cases
// include a fixext form with bytes after the map, unused and negative keys, and a payload of
// exactly 1024 bytes, the largest that is accepted.
TEST(MsgpackRefinements, ThoseTheHostsSendReadAsUnknown) {
  struct Case {
    const char* name;
    std::string bytes;
    Type t;
  } cases[] = {
      {"not null, string prefix", Refined(Bytes("82 01 c2 02 a2 61 62")), Type::String()},
      {"nullness true", Refined(Bytes("81 01 c3")), Type::Bool()},
      {"fixext form, bytes after the map", Bytes("d5 0c 80 c0"), Type::String()},
      {"number bounds, inclusive and exclusive", Refined(Bytes("83 01 c2 03 92 00 c3 04 92 64 c2")), Type::Number()},
      {"number bounds as float and decimal text",
       Refined(Bytes("82 03 92 cb bf f8 00 00 00 00 00 00 c2 04 92 a2 31 30 c3")), Type::Number()},
      {"infinite lower bound", Refined(Bytes("81 03 92 cb ff f0 00 00 00 00 00 00 c3")), Type::Number()},
      {"equal inclusive bounds", Refined(Bytes("82 03 92 05 c3 04 92 05 c3")), Type::Number()},
      {"list length bounds", Refined(Bytes("82 05 01 06 0a")), Type::List(Type::String())},
      {"set minimum length", Refined(Bytes("81 05 02")), Type::Set(Type::Number())},
      {"map maximum length", Refined(Bytes("81 06 cc c8")), Type::Map(Type::Bool())},
      {"unused key with a nested value", Refined(Bytes("81 09 92 a1 78 81 c0 c3")), Type::String()},
      {"negative unused key", Refined(Bytes("81 ff c3")), Type::String()},
      {"not null on a dynamic value", Refined(Bytes("81 01 c2")), Type::Dynamic()},
      {"payload of the largest size read", Refined(PrefixPayload(1024)), Type::String()},
  };
  for (const auto& c : cases) {
    Value v;
    auto err = DecodeMsgpack(c.bytes, c.t, &v);
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.Message();
    EXPECT_TRUE(v.Equals(Value::Unknown(c.t))) << c.name << ": got " << v.Text();
    // Refinements are dropped: the value goes back as a plain unknown.
    EXPECT_EQ(Hex(EncodeMsgpack(v, c.t)), "d4 00 00") << c.name;
  }
}

// Each refusal must carry the fixed prefix plus a reason built only from type names and fixed
// text. The SECRET cases check that string text inside a refinement never reaches the message.
// Payloads of 1025 and 2000 bytes fail, while 1024 passed above, and a map claiming more entries
// than it holds is reported at the key where it runs short.
TEST(MsgpackRefinements, MalformedOnesAreRefusedWithoutInputBytes) {
  const Type obj = Type::Object({{"a", Type::String()}});
  struct Case {
    const char* name;
    std::string bytes;
    Type t;
    const char* want;
  } cases[] = {
      {"undecodable payload", Refined(Bytes("c1 c1 c1")), Type::String(), "not a map"},
      {"string prefix on an object", Bytes("c7 05 0c 81 02 a2 61 62"), obj,
       "a string prefix does not fit a value of type object"},
      {"string prefix on an object, secret text", Refined(Bytes("81 02 a6") + "SECRET"), obj,
       "a string prefix does not fit a value of type object"},
      {"string prefix on a number", Refined(Bytes("81 02 a6") + "SECRET"), Type::Number(),
       "a string prefix does not fit a value of type number"},
      {"string prefix on a dynamic value", Refined(Bytes("81 02 a6") + "SECRET"), Type::Dynamic(),
       "a string prefix does not fit a value of type dynamic"},
      {"number bound on a string", Refined(Bytes("81 03 92 00 c3")), Type::String(),
       "a number bound does not fit a value of type string"},
      {"length bound on a string", Refined(Bytes("81 05 01")), Type::String(),
       "a length bound does not fit a value of type string"},
      {"length bound on an object", Refined(Bytes("81 06 01")), obj,
       "a length bound does not fit a value of type object"},
      {"payload over the size the hosts read", Refined(PrefixPayload(1025)), Type::String(), "longer than 1024 bytes"},
      {"2000-byte payload", Refined(PrefixPayload(2000)), Type::String(), "longer than 1024 bytes"},
      {"nullness that is no bool", Refined(Bytes("81 01 01")), Type::String(), "the nullness is not a bool"},
      {"string prefix that is no string", Refined(Bytes("81 02 c3")), Type::String(),
       "the string prefix is not a string"},
      {"key that is no integer", Refined(Bytes("81 a1 6b c3")), Type::String(), "a key is not an integer"},
      {"number bound without its flag", Refined(Bytes("81 03 91 00")), Type::Number(),
       "a number bound is not a [number, bool] pair"},
      {"number bound that is NaN", Refined(Bytes("81 04 92 cb 7f f8 00 00 00 00 00 00 c3")), Type::Number(),
       "a number bound is not a [number, bool] pair"},
      {"negative length", Refined(Bytes("81 05 ff")), Type::List(Type::String()),
       "a length bound is not a non-negative integer"},
      {"lower bound above the upper", Refined(Bytes("82 03 92 0a c3 04 92 05 c3")), Type::Number(),
       "the number bounds leave no value"},
      {"equal bounds, one exclusive", Refined(Bytes("82 03 92 05 c2 04 92 05 c3")), Type::Number(),
       "the number bounds leave no value"},
      {"minimum length above the maximum", Refined(Bytes("82 05 05 06 01")), Type::Set(Type::String()),
       "the minimum length is above the maximum"},
      {"map shorter than it claims", Refined(Bytes("82 01 c2")), Type::String(), "a key is not an integer"},
      {"unused key with a reserved byte", Refined(Bytes("81 09 c1")), Type::String(),
       "a value of an unused key: reserved type byte"},
  };
  for (const auto& c : cases) {
    Value v;
    auto err = DecodeMsgpack(c.bytes, c.t, &v);
    ASSERT_FALSE(err.ok()) << c.name;
    // The comparison is exact equality, not a substring match, so any input byte appended to the
    // message fails the case.
    EXPECT_EQ(err.Message(), std::string("msgpack: malformed unknown value refinements: ") + c.want) << c.name;
  }
}

// The error names where in the value the fault sits, built from the schema's
// names and element positions only: attribute names and map keys come from
// the input, which may hold secrets or bytes that are not UTF-8.
TEST(MsgpackErrors, NameThePathButNoInputBytes) {
  // inner is the element type of the disks list, so faults inside list elements are reported as
  // disks[i].size.
  const Type inner = Type::Object({{"size", Type::Number()}});
  const Type t =
      Type::Object({{"name", Type::String()}, {"disks", Type::List(inner)}, {"env", Type::Map(Type::String())}});
  // Builds the three-attribute object from raw bytes: a map header, then each attribute name with
  // its header followed by the given, already encoded value. This lets each case plant one bad
  // value in one slot.
  auto object = [](std::string_view name, std::string_view disks, std::string_view env) {
    return Bytes("83 a4") + "name" + std::string(name) + Bytes("a5") + "disks" + std::string(disks) + Bytes("a3") +
           "env" + std::string(env);
  };
  // These are valid encodings for the disks, env and name slots, so only the slot under test can
  // fail.
  const std::string ok_disks = Bytes("90"), ok_env = Bytes("80"), ok_name = Bytes("a1 61");
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  } cases[] = {
      {"refinement on an attribute", object(Refined(Bytes("81 03 92 00 c3")), ok_disks, ok_env),
       "msgpack: attribute name: malformed unknown value refinements: a number bound does not fit a value of type "
       "string"},
      {"refinement deep in a list",
       object(ok_name, Bytes("92 81 a4") + "size" + Bytes("01 81 a4") + "size" + Refined(Bytes("81 02 a6") + "SECRET"),
              ok_env),
       "msgpack: attribute disks[1].size: malformed unknown value refinements: a string prefix does not fit a value "
       "of type number"},
      {"malformed number", object(ok_name, Bytes("91 81 a4") + "size" + Bytes("a6") + "SECRET", ok_env),
       "msgpack: attribute disks[0].size: malformed number text"},
      {"map element: its key is not told", object(ok_name, ok_disks, Bytes("81 a6") + "SECRET" + Bytes("c3")),
       "msgpack: attribute env[*]: string expected"},
      {"attribute the type lacks",
       Bytes("83 a4") + "name" + ok_name + Bytes("a5") + "disks" + ok_disks + Bytes("a7") + "SECRET\xff" + ok_env,
       "msgpack: attribute not in the object's type"},
      {"wrong attribute count", Bytes("81 a4") + "name" + ok_name, "msgpack: object has 1 attributes, its type 3"},
      {"extension of another kind", object(Bytes("d5 05 00 00"), ok_disks, ok_env),
       "msgpack: attribute name: unsupported extension type"},
  };
  // Messages are compared whole. A path or reason that copied any input byte, such as SECRET or
  // the 0xff after it, would fail the case; list positions appear as [i], while map keys appear
  // only as [*].
  for (const auto& c : cases) {
    Value v;
    auto err = DecodeMsgpack(c.bytes, t, &v);
    ASSERT_FALSE(err.ok()) << c.name;
    EXPECT_EQ(err.Message(), c.want) << c.name;
  }
  // A dynamic value carries its type as JSON text inside the input. When that text is not a valid
  // type, the message names the fault but not the text.
  Value v;
  auto err = DecodeMsgpack(Bytes("92 c4 0a") + "\"SECRET!!\"" + Bytes("c0"), Type::Dynamic(), &v);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Message(), "msgpack: malformed type of a dynamic value");
}

// Only x is given for the inner object, yet after a round trip it has both members. So the encoder
// writes the unset y and the decoder keeps it as a member, and the unset dynamic attribute d must
// round trip as well.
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

// Each good string must parse and print back byte for byte, so ToJSON gives one canonical spelling
// with no spaces. The spaced input shows that whitespace is accepted and object attributes come
// out sorted by name. The bad inputs are a misspelled name, a missing or extra element type, an
// unknown kind, trailing text, a third object element naming an attribute the object lacks, and a
// bare number.
TEST(TypeJSON, RoundTripsAndRefusesGarbage) {
  const char* good[] = {
      "\"string\"",
      "\"number\"",
      "\"bool\"",
      "\"dynamic\"",
      "[\"list\",\"string\"]",
      "[\"set\",\"number\"]",
      "[\"map\",[\"list\",\"bool\"]]",
      "[\"object\",{\"a\":\"string\",\"b\":\"number\"}]",
      "[\"object\",{\"a\":\"string\",\"b\":\"number\"},[\"b\"]]",
      "[\"tuple\",[\"string\",\"bool\"]]",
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
  const char* bad[] = {"\"strin\"",
                       "[\"list\"]",
                       "[\"list\",\"string\",1]",
                       "[\"frob\",\"string\"]",
                       "\"string\" x",
                       "[\"object\",{\"a\":\"string\"},[\"z\"]]",
                       "42"};
  for (const char* b : bad) {
    Type t;
    EXPECT_FALSE(ParseTypeJSON(b, &t).ok()) << b;
  }
}

// With ignore_unknown_attributes set, the decoder converts between kinds. The number 7 becomes the
// string "7", and the string "1e3" becomes 1000 even though Number::Parse refuses exponents. "1"
// reads as true, attributes absent from the type are dropped at the top level and inside list
// elements, and a dynamic slot takes an object with value and type members.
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

  // Without the flag, decoding is strict: an attribute that the type lacks fails the whole decode.
  Value strict;
  EXPECT_FALSE(DecodeJSON(R"({"gone":true})", t, &strict).ok());
}

// Encoding writes every attribute of the type, using null for the unset one. It refuses an unknown
// value, for which no JSON form is written.
TEST(JSONCodec, EncodesEveryAttributeAndRefusesUnknown) {
  Type t = Type::Object({{"a", Type::String()}, {"b", Type::Number()}});
  std::string out;
  ASSERT_TRUE(EncodeJSON(Value::Object(t, {{"b", Value::Float(0.25)}}), t, &out).ok());
  EXPECT_EQ(out, R"({"a":null,"b":0.25})");
  EXPECT_FALSE(EncodeJSON(Value::Unknown(t), t, &out).ok());
}

// Numbers compare by value, not by how they were made: trailing zeros, a leading zero and the
// split between int and float all vanish. Compare orders negatives correctly and works past int64,
// while Parse accepts only plain decimals, with no exponent and no lone dot.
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

// Building a set drops duplicate known elements, so b has length 2 and equals a despite its order,
// while lists keep their order. Null differs from unknown, from the empty string and from a null
// of another type. Two unknowns of one type are Equal, yet a set keeps them as two elements.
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

// Strings are quoted with escapes, and floats get six decimals as printf %f gives. Null and
// unknown print as markers, and object keys are sorted whatever order they were given in.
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
  EXPECT_EQ(ToValidUTF8("a\xff"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace framework
