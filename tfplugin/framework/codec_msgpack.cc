// MessagePack encoding of values, written by hand so that every byte form the
// hosts may send is accepted and what we send is exactly what they expect.
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "tfplugin/framework/codec.h"

namespace framework {

namespace {

// Writer appends the MessagePack form of a Value to out, choosing the shortest header each size
// allows. Value() drives it from the type it is given, not only from the value's own type, and
// Reader accepts every form written here.
class Writer {
 public:
  // Holds every byte written so far; EncodeMsgpack moves it out once the single top-level Value
  // call returns.
  std::string out;

  void Byte(uint8_t b) { out.push_back(static_cast<char>(b)); }
  // Writes the low `bytes` bytes of v, most significant first, and drops any higher bits, so
  // callers must pick a width that fits. For v = 300 and bytes = 2 this gives 0x01 0x2c.
  void BE(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Nil() { Byte(0xc0); }
  void Bool(bool b) { Byte(b ? 0xc3 : 0xc2); }
  // A fixext 1 with extension type 0 and one zero payload byte. Reader takes any extension whose
  // payload is at most one byte as an unknown, so this reads back as one.
  void Unknown() {
    Byte(0xd4);
    Byte(0x00);
    Byte(0x00);
  }
  // Non-negative values go to Uint, so 5 becomes the single byte 0x05 rather than a signed form.
  // Each negative branch picks the narrowest signed width: -5 is the negative fixint 0xfb, and
  // -200 is 0xd1 0xff 0x38. The cast to the unsigned type keeps the two's-complement bits.
  void Int(int64_t v) {
    if (v >= 0) {
      Uint(static_cast<uint64_t>(v));
    } else if (v >= -32) {
      Byte(static_cast<uint8_t>(v));
    } else if (v >= -128) {
      Byte(0xd0);
      BE(static_cast<uint8_t>(v), 1);
    } else if (v >= -32768) {
      Byte(0xd1);
      BE(static_cast<uint16_t>(v), 2);
    } else if (v >= -2147483648LL) {
      Byte(0xd2);
      BE(static_cast<uint32_t>(v), 4);
    } else {
      Byte(0xd3);
      BE(static_cast<uint64_t>(v), 8);
    }
  }
  // Each threshold is the first value that does not fit the width below it: 127 is one byte, 128
  // becomes 0xcc 0x80, and 300 becomes 0xcd 0x01 0x2c.
  void Uint(uint64_t v) {
    if (v < 128) {
      Byte(static_cast<uint8_t>(v));
    } else if (v < 256) {
      Byte(0xcc);
      BE(v, 1);
    } else if (v < 65536) {
      Byte(0xcd);
      BE(v, 2);
    } else if (v < 4294967296ULL) {
      Byte(0xce);
      BE(v, 4);
    } else {
      Byte(0xcf);
      BE(v, 8);
    }
  }
  // Always uses the 8-byte float64 form, even where float32 would hold the value exactly; memcpy
  // copies the IEEE bits without aliasing the double.
  void Double(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Byte(0xcb);
    BE(bits, 8);
  }
  // The header depends on length: a fixstr under 32 bytes (a 5-byte string starts with 0xa5), then
  // str8, str16 or str32. Bytes are copied as given, and nothing checks that they are UTF-8.
  void Str(std::string_view s) {
    size_t n = s.size();
    if (n < 32) {
      Byte(static_cast<uint8_t>(0xa0 | n));
    } else if (n < 256) {
      Byte(0xd9);
      BE(n, 1);
    } else if (n < 65536) {
      Byte(0xda);
      BE(n, 2);
    } else {
      Byte(0xdb);
      BE(n, 4);
    }
    out.append(s);
  }
  // Bin has no fix form, so even an empty payload takes two bytes, 0xc4 0x00.
  void Bin(std::string_view s) {
    size_t n = s.size();
    if (n < 256) {
      Byte(0xc4);
      BE(n, 1);
    } else if (n < 65536) {
      Byte(0xc5);
      BE(n, 2);
    } else {
      Byte(0xc6);
      BE(n, 4);
    }
    out.append(s);
  }
  // Writes only the element count; the caller must then write exactly n values. Three elements
  // give 0x93.
  void Array(size_t n) {
    if (n < 16) {
      Byte(static_cast<uint8_t>(0x90 | n));
    } else if (n < 65536) {
      Byte(0xdc);
      BE(n, 2);
    } else {
      Byte(0xdd);
      BE(n, 4);
    }
  }
  // As with Array, the caller must then write n key and value pairs, each key before its value.
  void Map(size_t n) {
    if (n < 16) {
      Byte(static_cast<uint8_t>(0x80 | n));
    } else if (n < 65536) {
      Byte(0xde);
      BE(n, 2);
    } else {
      Byte(0xdf);
      BE(n, 4);
    }
  }

  // Writes v as type t says. For a dynamic t, the output is a two-element array: the JSON of v's
  // own type (as bin), then v written under that type. A value whose own type is also dynamic has
  // no type to send, so only unknown or nil is written. Null and unknown are checked before the
  // kind, so they fit any type.
  void Value(const framework::Value& v, const Type& t) {
    if (t.IsDynamic()) {
      if (v.type().IsDynamic()) {
        if (v.IsUnknown()) {
          Unknown();
        } else {
          Nil();
        }
        return;
      }
      Array(2);
      Bin(v.type().ToJSON());
      Value(v, v.type());
      return;
    }
    if (v.IsNull()) return Nil();
    if (v.IsUnknown()) return Unknown();
    switch (t.kind()) {
      case Type::Kind::kString: return Str(v.AsString());
      case Type::Kind::kBool: return Bool(v.AsBool());
      case Type::Kind::kNumber: {
        const auto& n = v.AsNumber();
        // Numbers keep an exact form: an int64 as an integer, a float as float64. Anything else,
        // such as an integer past the int64 range, is written as its decimal text in a string,
        // which Reader's NumberValue parses back.
        if (n.IsInt64()) return Int(n.int_value());
        if (n.IsFloat()) return Double(n.float_value());
        return Str(n.Text());
      }
      case Type::Kind::kList:
      case Type::Kind::kSet: {
        Array(v.Elements().size());
        for (const auto& e : v.Elements()) Value(e, t.element());
        return;
      }
      // The array always has the type's length. Positions past the value's own elements are
      // written as nulls of that position's type, so Reader's exact length check holds.
      case Type::Kind::kTuple: {
        const auto& ts = t.tuple_elements();
        Array(ts.size());
        for (size_t i = 0; i < ts.size(); ++i) {
          Value(i < v.Elements().size() ? v.Elements()[i] : framework::Value::Null(ts[i]), ts[i]);
        }
        return;
      }
      case Type::Kind::kMap: {
        Map(v.Members().size());
        for (const auto& [k, e] : v.Members()) {
          Str(k);
          Value(e, t.element());
        }
        return;
      }
      // Entries follow the type's attributes, not the value's members, so the map count always
      // equals the attribute count Reader requires; Attr(name) supplies each value.
      case Type::Kind::kObject: {
        const auto& attrs = t.attributes();
        Map(attrs.size());
        for (const auto& [name, at] : attrs) {
          Str(name);
          Value(v.Attr(name), at);
        }
        return;
      }
      case Type::Kind::kDynamic: return Nil();
    }
  }
};

// Extension code of an unknown value that carries refinements, and the
// longest payload the hosts themselves read.
constexpr int8_t kRefinementsExt = 12;
constexpr size_t kMaxRefinementBytes = 1024;

// Keys of the refinement map.
enum RefinementKey : int64_t {
  kNullness = 1,
  kStringPrefix = 2,
  kNumberLower = 3,
  kNumberUpper = 4,
  kLengthMin = 5,
  kLengthMax = 6,
};

base::Error BadRefinements(const std::string& why) {
  return base::Error::New("malformed unknown value refinements: " + why);
}

// Reader reads a Value of a given type from a byte view, moving pos_ forward. Every read is
// bounded by Need or a header check before bytes are taken. Each failure returns an Error at once,
// leaving path_ holding the steps to the failing value for PathText. Reader does not own the
// bytes, so they must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}

  // True once every byte is consumed; DecodeMsgpack uses it to refuse bytes left over after the
  // top-level value.
  bool AtEnd() const { return pos_ >= d_.size(); }

  // Where the last error happened, as an attribute path ("a.b[2]"); empty at
  // the root. Steps stay on the stack when an error unwinds.
  std::string PathText() const {
    // Steps for attribute "a", attribute "b" and index 2 give "a.b[2]"; a map element gives "[*]".
    // A name that follows an index still gets a dot, as in "[0].x".
    std::string out;
    for (const Step& s : path_) {
      if (s.name != nullptr) {
        out += (out.empty() ? "" : ".") + *s.name;
      } else if (s.index == kMapElement) {
        out += "[*]";
      } else {
        out += "[" + std::to_string(s.index) + "]";
      }
    }
    return out;
  }

  // Reads one value of type t into out. Nil and any extension are handled first, so null and
  // unknown fit every type; otherwise the byte forms accepted depend on t's kind. depth counts
  // nested containers and dynamic wrappers, and more than 64 levels are refused so deep nesting
  // cannot exhaust the stack.
  base::Error Value(const Type& t, framework::Value* out, int depth = 0) {
    if (depth > 64) return base::Error::New("value nested too deeply");
    if (AtEnd()) return base::Error::New("unexpected end of data");
    uint8_t b = Peek();
    if (b == 0xc0) {
      ++pos_;
      *out = framework::Value::Null(t);
      return {};
    }
    if (IsExt(b)) {
      int8_t code;
      std::string_view payload;
      if (auto err = Ext(&code, &payload); !err.ok()) return err;
      // Any extension of at most one byte is a plain unknown; a longer one
      // must be refinements, which are checked as the hosts check them and
      // then dropped: nothing here relies on them.
      if (payload.size() > 1) {
        if (code != kRefinementsExt) return base::Error::New("unsupported extension type");
        if (auto err = CheckRefinements(payload, t); !err.ok()) return err;
      }
      *out = framework::Value::Unknown(t);
      return {};
    }
    if (t.IsDynamic()) return Dynamic(out, depth);
    switch (t.kind()) {
      case Type::Kind::kString: {
        std::string_view s;
        if (auto err = Str(&s); !err.ok()) return err;
        *out = framework::Value::String(std::string(s));
        return {};
      }
      case Type::Kind::kBool: {
        // pos_ moves past the byte before the byte is checked; on error the position no longer
        // matters because decoding stops.
        ++pos_;
        if (b == 0xc2 || b == 0xc3) {
          *out = framework::Value::Bool(b == 0xc3);
          return {};
        }
        return base::Error::New("bool expected");
      }
      case Type::Kind::kNumber: return NumberValue(out);
      case Type::Kind::kList:
      case Type::Kind::kSet: {
        size_t n;
        if (auto err = ArrayHeader(&n); !err.ok()) return err;
        std::vector<framework::Value> elems;
        // n is already at most the bytes left, but the reservation is capped at 1024, so a large
        // declared count costs memory only as elements actually arrive.
        elems.reserve(std::min<size_t>(n, 1024));
        for (size_t i = 0; i < n; ++i) {
          framework::Value e;
          // The step is pushed before the element is read and popped only on success, so on error
          // path_ ends at the failing element.
          path_.push_back({nullptr, i});
          if (auto err = Value(t.element(), &e, depth + 1); !err.ok()) return err;
          path_.pop_back();
          elems.push_back(std::move(e));
        }
        *out = t.kind() == Type::Kind::kList ? framework::Value::List(t.element(), std::move(elems))
                                             : framework::Value::Set(t.element(), std::move(elems));
        return {};
      }
      case Type::Kind::kTuple: {
        size_t n;
        if (auto err = ArrayHeader(&n); !err.ok()) return err;
        const auto& ts = t.tuple_elements();
        // The count must match the type exactly; Writer always sends the full length.
        if (n != ts.size()) return base::Error::New("wrong tuple length");
        std::vector<framework::Value> elems;
        for (size_t i = 0; i < n; ++i) {
          framework::Value e;
          path_.push_back({nullptr, i});
          if (auto err = Value(ts[i], &e, depth + 1); !err.ok()) return err;
          path_.pop_back();
          elems.push_back(std::move(e));
        }
        *out = framework::Value::Tuple(std::move(elems)).WithType(t);
        return {};
      }
      case Type::Kind::kMap: {
        size_t n;
        if (auto err = MapHeader(&n); !err.ok()) return err;
        std::map<std::string, framework::Value> elems;
        for (size_t i = 0; i < n; ++i) {
          std::string_view k;
          if (auto err = Str(&k); !err.ok()) return err;
          framework::Value e;
          // Map keys are input: the step names no key.
          path_.push_back({nullptr, kMapElement});
          if (auto err = Value(t.element(), &e, depth + 1); !err.ok()) return err;
          path_.pop_back();
          // A key that repeats keeps its last value.
          elems.insert_or_assign(std::string(k), std::move(e));
        }
        *out = framework::Value::Map(t.element(), std::move(elems));
        return {};
      }
      case Type::Kind::kObject: {
        size_t n;
        if (auto err = MapHeader(&n); !err.ok()) return err;
        const auto& attrs = t.attributes();
        // The count must equal the type's attribute count, and below, each key must name one of
        // those attributes.
        if (n != attrs.size()) {
          return base::Error::New("object has " + std::to_string(n) + " attributes, its type " +
                                  std::to_string(attrs.size()));
        }
        std::map<std::string, framework::Value> members;
        for (size_t i = 0; i < n; ++i) {
          std::string_view k;
          if (auto err = Str(&k); !err.ok()) return err;
          auto it = attrs.find(std::string(k));
          // The name is not quoted: it is input, and not even sure to be UTF-8.
          if (it == attrs.end()) return base::Error::New("attribute not in the object's type");
          framework::Value e;
          // The step points at the name stored in the type, not at the input key, so the name
          // stays valid for PathText after k and its temporary string are gone.
          path_.push_back({&it->first, 0});
          if (auto err = Value(it->second, &e, depth + 1); !err.ok()) return err;
          path_.pop_back();
          members.insert_or_assign(it->first, std::move(e));
        }
        *out = framework::Value::Object(t, std::move(members));
        return {};
      }
      case Type::Kind::kDynamic: break;
    }
    // Reached for kDynamic and for any kind without a case above.
    return base::Error::New("unsupported type");
  }

 private:
  // Does no bounds check; callers make sure a byte is there first.
  uint8_t Peek() const { return static_cast<uint8_t>(d_[pos_]); }
  // Extension headers: fixext 1 to 16 (0xd4..0xd8) and ext 8, 16 and 32 (0xc7..0xc9).
  static bool IsExt(uint8_t b) { return (b >= 0xd4 && b <= 0xd8) || (b >= 0xc7 && b <= 0xc9); }

  // Written as size minus position so a large n cannot overflow the check; this relies on pos_
  // never passing the end of d_.
  base::Error Need(size_t n) {
    if (d_.size() - pos_ < n) return base::Error::New("unexpected end of data");
    return {};
  }
  // Reads big-endian: bytes 0x01 0x2c give 300. Callers must have called Need(bytes) first.
  uint64_t BE(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(d_[pos_++]);
    return v;
  }

  // Called with pos_ on a header byte that IsExt accepted. Fixext sizes come from the header
  // itself, while ext 8/16/32 carry a length before the type code. One Need(1 + len) covers both
  // the code byte and the payload, and payload views d_ without copying.
  base::Error Ext(int8_t* code, std::string_view* payload) {
    uint8_t b = static_cast<uint8_t>(d_[pos_++]);
    size_t len = 0;
    switch (b) {
      case 0xd4: len = 1; break;
      case 0xd5: len = 2; break;
      case 0xd6: len = 4; break;
      case 0xd7: len = 8; break;
      case 0xd8: len = 16; break;
      case 0xc7:
        if (auto e = Need(1); !e.ok()) return e;
        len = BE(1);
        break;
      case 0xc8:
        if (auto e = Need(2); !e.ok()) return e;
        len = BE(2);
        break;
      case 0xc9:
        if (auto e = Need(4); !e.ok()) return e;
        len = BE(4);
        break;
    }
    if (auto e = Need(1 + len); !e.ok()) return e;
    *code = static_cast<int8_t>(d_[pos_++]);
    *payload = d_.substr(pos_, len);
    pos_ += len;
    return {};
  }

  // Accepts both str and bin headers for each width, so the type text Writer sends as bin for a
  // dynamic value reads here as a string. The result is a view into d_.
  base::Error Str(std::string_view* s) {
    // Map keys are read here directly, not through Value(): the data may end
    // right before one.
    if (auto e = Need(1); !e.ok()) return e;
    uint8_t b = static_cast<uint8_t>(d_[pos_]);
    size_t len;
    if ((b & 0xe0) == 0xa0) {
      ++pos_;
      len = b & 0x1f;
    } else if (b == 0xd9 || b == 0xc4) {
      ++pos_;
      if (auto e = Need(1); !e.ok()) return e;
      len = BE(1);
    } else if (b == 0xda || b == 0xc5) {
      ++pos_;
      if (auto e = Need(2); !e.ok()) return e;
      len = BE(2);
    } else if (b == 0xdb || b == 0xc6) {
      ++pos_;
      if (auto e = Need(4); !e.ok()) return e;
      len = BE(4);
    } else {
      return base::Error::New("string expected");
    }
    if (auto e = Need(len); !e.ok()) return e;
    *s = d_.substr(pos_, len);
    pos_ += len;
    return {};
  }

  // Reads an array header into n. Each element takes at least one byte, so a count larger than the
  // bytes left can never be met; it is refused before any loop or allocation uses it.
  base::Error ArrayHeader(size_t* n) {
    if (auto e = Need(1); !e.ok()) return e;
    uint8_t b = static_cast<uint8_t>(d_[pos_++]);
    if ((b & 0xf0) == 0x90) {
      *n = b & 0x0f;
    } else if (b == 0xdc) {
      if (auto e = Need(2); !e.ok()) return e;
      *n = BE(2);
    } else if (b == 0xdd) {
      if (auto e = Need(4); !e.ok()) return e;
      *n = BE(4);
    } else {
      return base::Error::New("array expected");
    }
    if (*n > d_.size() - pos_) return base::Error::New("array longer than the data");
    return {};
  }

  // Works like ArrayHeader, for maps; the remaining-bytes check is loose here, since each pair
  // needs at least two bytes.
  base::Error MapHeader(size_t* n) {
    if (auto e = Need(1); !e.ok()) return e;
    uint8_t b = static_cast<uint8_t>(d_[pos_++]);
    if ((b & 0xf0) == 0x80) {
      *n = b & 0x0f;
    } else if (b == 0xde) {
      if (auto e = Need(2); !e.ok()) return e;
      *n = BE(2);
    } else if (b == 0xdf) {
      if (auto e = Need(4); !e.ok()) return e;
      *n = BE(4);
    } else {
      return base::Error::New("map expected");
    }
    if (*n > d_.size() - pos_) return base::Error::New("map longer than the data");
    return {};
  }

  // Accepts every integer and float form and, as a last resort, a string holding number text. That
  // string is what Writer sends for numbers that are neither int64 nor float.
  base::Error NumberValue(framework::Value* out) {
    if (auto e = Need(1); !e.ok()) return e;
    uint8_t b = static_cast<uint8_t>(d_[pos_]);
    // Handles positive and negative fixints: the int8_t cast maps 0x7f to 127 and 0xe0 to -32.
    if (b <= 0x7f || b >= 0xe0) {
      ++pos_;
      *out = framework::Value::Int(static_cast<int8_t>(b));
      return {};
    }
    // Steps over the type byte and checks that the body of the given width is present.
    auto fixed = [&](int bytes) -> base::Error {
      ++pos_;
      return Need(bytes);
    };
    switch (b) {
      case 0xcc:
      case 0xcd:
      case 0xce:
      case 0xcf: {
        // 0xcc..0xcf give widths 1, 2, 4 and 8. A uint64 above INT64_MAX, such as 0xcf followed by
        // eight 0xff bytes, cannot be an Int. It goes through its decimal text,
        // 18446744073709551615, instead.
        int bytes = 1 << (b - 0xcc);
        if (auto e = fixed(bytes); !e.ok()) return e;
        uint64_t v = BE(bytes);
        if (v <= static_cast<uint64_t>(INT64_MAX)) {
          *out = framework::Value::Int(static_cast<int64_t>(v));
        } else {
          *out = framework::Value::NumberVal(*framework::Number::Parse(std::to_string(v)));
        }
        return {};
      }
      case 0xd0:
      case 0xd1:
      case 0xd2:
      case 0xd3: {
        int bytes = 1 << (b - 0xd0);
        if (auto e = fixed(bytes); !e.ok()) return e;
        uint64_t v = BE(bytes);
        int64_t s;
        // Sign-extends through the narrow signed type, so 0xd0 0xff reads as -1, not 255.
        switch (bytes) {
          case 1: s = static_cast<int8_t>(v); break;
          case 2: s = static_cast<int16_t>(v); break;
          case 4: s = static_cast<int32_t>(v); break;
          default: s = static_cast<int64_t>(v);
        }
        *out = framework::Value::Int(s);
        return {};
      }
      case 0xca: {
        if (auto e = fixed(4); !e.ok()) return e;
        uint32_t bits = static_cast<uint32_t>(BE(4));
        float f;
        std::memcpy(&f, &bits, 4);
        // Refused as for float64: a NaN would be written back as one that
        // no longer reads.
        if (std::isnan(f)) return base::Error::New("NaN is not a number value");
        *out = framework::Value::Float(f);
        return {};
      }
      case 0xcb: {
        if (auto e = fixed(8); !e.ok()) return e;
        uint64_t bits = BE(8);
        double d;
        std::memcpy(&d, &bits, 8);
        if (std::isnan(d)) return base::Error::New("NaN is not a number value");
        *out = framework::Value::Float(d);
        return {};
      }
      default: break;
    }
    std::string_view s;
    // Any failure to read a string here becomes one "number expected" error, since the byte was
    // not a number form either.
    if (auto err = Str(&s); !err.ok()) return base::Error::New("number expected");
    auto n = framework::Number::Parse(s);
    if (!n) return base::Error::New("malformed number text");
    *out = framework::Value::NumberVal(*n);
    return {};
  }

  // Any integer form.
  base::Error Integer(int64_t* out) {
    if (auto e = Need(1); !e.ok()) return e;
    uint8_t b = Peek();
    // Only fixints and 0xcc..0xd3 count, so number text and floats are refused before NumberValue,
    // which would accept them.
    bool integer = b <= 0x7f || b >= 0xe0 || (b >= 0xcc && b <= 0xd3 && b != 0xca && b != 0xcb);
    if (!integer) return base::Error::New("integer expected");
    framework::Value v;
    if (auto e = NumberValue(&v); !e.ok()) return e;
    // An unsigned value above INT64_MAX parses into a Number that ToInt64 cannot hold, so it is
    // refused as out of range.
    auto i = v.AsNumber().ToInt64();
    if (!i) return base::Error::New("integer out of range");
    *out = *i;
    return {};
  }

  // Unlike the bool case in Value, accepts only the two bool bytes: no null and no unknown.
  base::Error BoolValue(bool* out) {
    if (auto e = Need(1); !e.ok()) return e;
    uint8_t b = static_cast<uint8_t>(d_[pos_++]);
    if (b != 0xc2 && b != 0xc3) return base::Error::New("bool expected");
    *out = b == 0xc3;
    return {};
  }

  // Steps over one well-formed value of any kind.
  base::Error Skip(int depth) {
    if (depth > 64) return base::Error::New("value nested too deeply");
    if (auto e = Need(1); !e.ok()) return e;
    uint8_t b = Peek();
    // Single-byte values: positive and negative fixints, nil, false and true.
    if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3) {
      ++pos_;
      return {};
    }
    if ((b & 0xe0) == 0xa0 || (b >= 0xd9 && b <= 0xdb) || (b >= 0xc4 && b <= 0xc6)) {
      std::string_view s;
      return Str(&s);
    }
    if ((b & 0xf0) == 0x90 || b == 0xdc || b == 0xdd) {
      size_t n;
      if (auto e = ArrayHeader(&n); !e.ok()) return e;
      for (size_t i = 0; i < n; ++i) {
        if (auto e = Skip(depth + 1); !e.ok()) return e;
      }
      return {};
    }
    if ((b & 0xf0) == 0x80 || b == 0xde || b == 0xdf) {
      size_t n;
      if (auto e = MapHeader(&n); !e.ok()) return e;
      // A map of n entries holds 2n values, since keys are skipped like values.
      for (size_t i = 0; i < 2 * n; ++i) {
        if (auto e = Skip(depth + 1); !e.ok()) return e;
      }
      return {};
    }
    if (IsExt(b)) {
      int8_t code;
      std::string_view payload;
      return Ext(&code, &payload);
    }
    // Fixed-width numbers: the width follows the type byte. Any byte still unmatched, such as
    // 0xc1, is refused.
    size_t width = 0;
    switch (b) {
      case 0xcc:
      case 0xd0: width = 1; break;
      case 0xcd:
      case 0xd1: width = 2; break;
      case 0xce:
      case 0xd2:
      case 0xca: width = 4; break;
      case 0xcf:
      case 0xd3:
      case 0xcb: width = 8; break;
      default: return base::Error::New("reserved type byte");
    }
    ++pos_;
    if (auto e = Need(width); !e.ok()) return e;
    pos_ += width;
    return {};
  }

  // A number bound: [number, inclusive].
  bool Bound(framework::Number* n, bool* inclusive) {
    size_t len;
    framework::Value v;
    // Any failing step makes Bound return false, and CheckRefinements gives one message for all of
    // them, so the exact cause is not reported.
    if (!ArrayHeader(&len).ok() || len != 2 || !NumberValue(&v).ok() || !BoolValue(inclusive).ok()) return false;
    *n = v.AsNumber();
    return true;
  }

  // Refinements of an unknown value of type `t`, read as the hosts read
  // them: keys they do not know are skipped, bytes after the map ignored, a
  // key that does not fit the type or a value of the wrong form refused.
  // Contradicting bounds are refused too: no host sends them. The payload
  // itself never reaches an error text.
  static base::Error CheckRefinements(std::string_view payload, const Type& t) {
    // The size limit is checked before any parsing.
    if (payload.size() > kMaxRefinementBytes) {
      return BadRefinements("longer than " + std::to_string(kMaxRefinementBytes) + " bytes");
    }
    // A separate Reader over the payload alone, so reading refinements never moves the outer
    // position or adds steps to path_.
    Reader r(payload);
    size_t n;
    if (!r.MapHeader(&n).ok()) return BadRefinements("not a map");
    std::optional<framework::Number> lower, upper;
    bool lower_inclusive = true, upper_inclusive = true;
    std::optional<int64_t> min_len, max_len;
    auto not_for = [&](const char* what) {
      return BadRefinements(std::string(what) + " does not fit a value of type " + t.FriendlyName());
    };
    for (size_t i = 0; i < n; ++i) {
      int64_t key;
      if (!r.Integer(&key).ok()) return BadRefinements("a key is not an integer");
      switch (key) {
        // Nullness is checked for form only and fits any type.
        case kNullness: {
          bool null;
          if (!r.BoolValue(&null).ok()) return BadRefinements("the nullness is not a bool");
          break;
        }
        case kStringPrefix: {
          if (t.kind() != Type::Kind::kString) return not_for("a string prefix");
          std::string_view prefix;
          if (!r.Str(&prefix).ok()) return BadRefinements("the string prefix is not a string");
          break;
        }
        case kNumberLower:
        case kNumberUpper: {
          // A repeated key replaces the earlier bound on the same side.
          if (t.kind() != Type::Kind::kNumber) return not_for("a number bound");
          framework::Number bound;
          bool inclusive;
          if (!r.Bound(&bound, &inclusive)) return BadRefinements("a number bound is not a [number, bool] pair");
          (key == kNumberLower ? lower : upper) = bound;
          (key == kNumberLower ? lower_inclusive : upper_inclusive) = inclusive;
          break;
        }
        case kLengthMin:
        case kLengthMax: {
          if (!t.IsCollection()) return not_for("a length bound");
          int64_t len;
          if (!r.Integer(&len).ok() || len < 0) return BadRefinements("a length bound is not a non-negative integer");
          (key == kLengthMin ? min_len : max_len) = len;
          break;
        }
        default:
          if (auto e = r.Skip(0); !e.ok()) return BadRefinements("a value of an unused key: " + e.Message());
      }
    }
    // Example: lower [5, true] and upper [5, false] compare equal, but only 5 could fit and the
    // upper side excludes it, so the pair is refused. Lower [5, true] with upper [5, true] passes.
    if (lower && upper) {
      int c = lower->Compare(*upper);
      if (c > 0 || (c == 0 && !(lower_inclusive && upper_inclusive))) {
        return BadRefinements("the number bounds leave no value");
      }
    }
    // Length bounds are refused only when min exceeds max; equal bounds fix a single length.
    if (min_len && max_len && *min_len > *max_len) return BadRefinements("the minimum length is above the maximum");
    return {};
  }

  // Reads the [type JSON, value] pair Writer emits for a dynamic type, then reads the value under
  // the parsed type, one level deeper.
  base::Error Dynamic(framework::Value* out, int depth) {
    size_t n;
    if (auto err = ArrayHeader(&n); !err.ok()) return err;
    if (n != 2) return base::Error::New("dynamic value must be a 2-element array");
    if (AtEnd()) return base::Error::New("unexpected end of data");
    std::string_view tj;
    if (auto err = Str(&tj); !err.ok()) return err;
    Type t;
    // The type parser's text may quote the input; only the fact is told.
    if (!ParseTypeJSON(tj, &t).ok()) return base::Error::New("malformed type of a dynamic value");
    return Value(t, out, depth + 1);
  }

  // A view into the caller's bytes; Reader owns none of them.
  std::string_view d_;
  // The next byte to read; it only moves past bytes that Need or a header check has covered.
  size_t pos_ = 0;
  // One step of the path: an attribute (by its name in the type), or an
  // element by position. Map keys are input, so a map element is never
  // named by its key.
  static constexpr size_t kMapElement = SIZE_MAX;
  struct Step {
    const std::string* name;
    size_t index;
  };
  // Steps from the root to the value being read; empty when the error is at the root.
  std::vector<Step> path_;
};

}  // namespace

// Encoding has no failure path: every value and type pair produces bytes.
std::string EncodeMsgpack(const Value& v, const Type& t) {
  Writer w;
  w.Value(v, t);
  return std::move(w.out);
}

// Decodes exactly one value, and turns a success with bytes left over into an error. Failures are
// wrapped with the path left in the reader, giving for example "msgpack: attribute a.b[2]: ..."
// or, when the path begins with an index, "msgpack: element [3]: ...".
base::Error DecodeMsgpack(std::string_view data, const Type& t, Value* out) {
  Reader r(data);
  base::Error err = r.Value(t, out);
  if (err.ok() && !r.AtEnd()) err = base::Error::New("extra data after the value");
  if (err.ok()) return {};
  std::string at = r.PathText();
  if (at.empty()) return base::Error::Wrap("msgpack: %w", err);
  return base::Error::Wrap("msgpack: " + std::string(at[0] == '[' ? "element " : "attribute ") + at + ": %w", err);
}

}  // namespace framework
