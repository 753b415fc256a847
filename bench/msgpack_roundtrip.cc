// The msgpack round trip of a 200-attribute object, as every plan and apply
// call makes it: decode the host's DynamicValue, encode the answer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tfplugin/framework/codec.h"
#include "tfplugin/framework/values.h"

// Builds a 200-attribute object once and encodes it, then times 2000 decode-then-encode passes and
// prints the median and 99th-percentile microseconds with the encoded size.
void MsgpackRoundTrip() {
  using framework::Type;
  using framework::Value;
  std::map<std::string, Type> types;
  std::map<std::string, Value> values;
  // A mix like a large resource: strings, numbers, bools, string lists, nulls.
  for (int i = 0; i < 200; i++) {
    char name[16];
    // Zero-padded to three digits so the names sort in index order in the std::map, e.g. attr_007
    // before attr_010.
    std::snprintf(name, sizeof(name), "attr_%03d", i);
    // i % 5 rotates the kinds, so each of the five kinds gets 40 of the 200 attributes.
    switch (i % 5) {
      case 0:
        types[name] = Type::String();
        values[name] = Value::String("value of " + std::string(name));
        break;
      case 1:
        types[name] = Type::Number();
        // The shift is i % 60, which stays below 63, so the int64 never overflows; for i = 61 it
        // is 1 << 1 = 2.
        values[name] = Value::Int(int64_t{1} << (i % 60));
        break;
      case 2:
        types[name] = Type::Bool();
        // This case sees i = 2, 7, 12, ..., so i % 2 == 0 alternates true and false.
        values[name] = Value::Bool(i % 2 == 0);
        break;
      case 3:
        types[name] = Type::List(Type::String());
        values[name] = Value::List(Type::String(), {Value::String("a"), Value::String("b"), Value::String("c")});
        break;
      default: types[name] = Type::String(); values[name] = Value::Null(Type::String());
    }
  }
  Type type = Type::Object(types);
  Value object = Value::Object(type, values);
  std::string wire = framework::EncodeMsgpack(object, type);

  std::vector<double> times;
  // Each timed pass covers both the decode and the re-encode; the size check comes after the time
  // is taken and stays out of the figure.
  for (int i = 0; i < 2000; i++) {
    auto t0 = std::chrono::steady_clock::now();
    Value decoded;
    if (!framework::DecodeMsgpack(wire, type, &decoded).ok()) {
      std::printf("msgpack round trip: decoding failed\n");
      return;
    }
    std::string again = framework::EncodeMsgpack(decoded, type);
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    // Only the lengths are compared, not the bytes themselves.
    if (again.size() != wire.size()) {
      std::printf("msgpack round trip: the bytes changed\n");
      return;
    }
  }
  std::sort(times.begin(), times.end());
  // times is sorted, so index size/2 is the median (1000 of 2000) and size*99/100 is the 99th
  // percentile (1980).
  std::printf("msgpack round trip, 200-attribute object median %6.1f us, p99 %.1f us (%zu bytes)\n",
              times[times.size() / 2], times[times.size() * 99 / 100], wire.size());
}
