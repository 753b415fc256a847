// Wire encodings of values: MessagePack (DynamicValue.msgpack, the form both
// hosts send), JSON (DynamicValue.json, raw state) and the type JSON of
// schemas. Every decoder is typed by the schema's type, as the hosts are.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "tfplugin/framework/values.h"

namespace framework {

// Every object attribute is written (null where absent); unknown is the
// plain extension d4 00 00; a value in a dynamic slot is [type JSON, value].
std::string EncodeMsgpack(const Value& v, const Type& t);
// Accepts every integer width, float32/64 and decimal strings for numbers,
// any extension of at most one byte as unknown, and code 12 as an unknown
// whose refinements are checked as the hosts check them and then dropped.
// An error names the attribute path where the fault sits, never input bytes.
base::Error DecodeMsgpack(std::string_view data, const Type& t, Value* out);

// JSON cannot carry unknowns: encoding one is an error.
base::Error EncodeJSON(const Value& v, const Type& t, std::string* out);
// Lenient as the hosts: missing object attributes become null. With
// `ignore_unknown_attributes` members the type lacks are skipped at every
// depth (raw state re-encoded in the current schema); otherwise they are an
// error.
base::Error DecodeJSON(std::string_view data, const Type& t, Value* out, bool ignore_unknown_attributes = false);

// Type JSON: "string", ["list","number"], ["object",{...},["opt"]], ...
base::Error ParseTypeJSON(std::string_view data, Type* out);

}  // namespace framework
