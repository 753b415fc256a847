// The value decoders of the plugin protocol against a schema type: the
// MessagePack form (configuration, plan and state from the host) and the
// JSON form (raw state). Any bytes under any type: no crash, no runaway
// allocation, and a decoded value written and read again is written the
// same way (nothing lost or changed between plan and apply).
//
// Input: one mode byte, the type JSON up to the first newline, then the
// value bytes. Mode bit 0 picks JSON over MessagePack, bit 1 makes the JSON
// decoder skip attributes the type lacks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/leak_check.h"
#include "tfplugin/framework/codec.h"
#include "tfplugin/framework/values.h"

namespace {

using framework::Type;
using framework::Value;

void MsgpackRoundTrip(const Value& v, const Type& t) {
  std::string first = framework::EncodeMsgpack(v, t);
  Value back;
  if (!framework::DecodeMsgpack(first, t, &back).ok()) fuzzcheck::Fail("written MessagePack does not read back");
  if (framework::EncodeMsgpack(back, t) != first) fuzzcheck::Fail("MessagePack changes on its way back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t nl = rest.find('\n');
  if (nl == std::string_view::npos) {
    Type ignored;
    (void)framework::ParseTypeJSON(rest, &ignored);  // any text may be refused; it must not crash
    return 0;
  }
  Type type;
  if (!framework::ParseTypeJSON(rest.substr(0, nl), &type).ok()) return 0;
  std::string_view body = rest.substr(nl + 1);

  Value v;
  if (mode & 1) {
    if (!framework::DecodeJSON(body, type, &v, (mode & 2) != 0).ok()) return 0;
    std::string first;
    if (!framework::EncodeJSON(v, type, &first).ok()) fuzzcheck::Fail("a decoded JSON value cannot be written");
    Value back;
    if (!framework::DecodeJSON(first, type, &back).ok()) fuzzcheck::Fail("written JSON does not read back");
    std::string second;
    if (!framework::EncodeJSON(back, type, &second).ok() || second != first) {
      fuzzcheck::Fail("JSON changes on its way back");
    }
  } else {
    if (!framework::DecodeMsgpack(body, type, &v).ok()) return 0;
  }
  MsgpackRoundTrip(v, type);
  return 0;
}
