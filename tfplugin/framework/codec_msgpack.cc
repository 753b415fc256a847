// MessagePack encoding of values, written by hand so that every byte form the
// hosts may send is accepted and what we send is exactly what they expect.
#include <cmath>
#include <cstring>

#include "tfplugin/framework/codec.h"

namespace framework {

namespace {

class Writer {
 public:
  std::string out;

  void Byte(uint8_t b) { out.push_back(static_cast<char>(b)); }
  void BE(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Nil() { Byte(0xc0); }
  void Bool(bool b) { Byte(b ? 0xc3 : 0xc2); }
  void Unknown() {
    Byte(0xd4);
    Byte(0x00);
    Byte(0x00);
  }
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
  void Double(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Byte(0xcb);
    BE(bits, 8);
  }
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
        if (n.IsInt64()) return Int(n.int_value());
        if (n.IsFloat()) return Double(n.float_value());
        return Str(n.Text());
      }
      case Type::Kind::kList: case Type::Kind::kSet: {
        Array(v.Elements().size());
        for (const auto& e : v.Elements()) Value(e, t.element());
        return;
      }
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

class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}

  bool AtEnd() const { return pos_ >= d_.size(); }

  base::Error Value(const Type& t, framework::Value* out, int depth = 0) {
    if (depth > 64) return base::Error::New("msgpack: value nested too deeply");
    if (AtEnd()) return base::Error::New("msgpack: unexpected end of data");
    uint8_t b = Peek();
    if (b == 0xc0) {
      ++pos_;
      *out = framework::Value::Null(t);
      return {};
    }
    if (IsExt(b)) {
      int8_t code;
      std::string_view payload;
      if (auto err = Ext(&code, &payload)) return err;
      if (payload.size() > 1 && code != 12) return base::Error::New("msgpack: unsupported extension type");
      *out = framework::Value::Unknown(t);
      return {};
    }
    if (t.IsDynamic()) return Dynamic(out, depth);
    switch (t.kind()) {
      case Type::Kind::kString: {
        std::string_view s;
        if (auto err = Str(&s)) return err;
        *out = framework::Value::String(std::string(s));
        return {};
      }
      case Type::Kind::kBool: {
        ++pos_;
        if (b == 0xc2 || b == 0xc3) {
          *out = framework::Value::Bool(b == 0xc3);
          return {};
        }
        return base::Error::New("msgpack: bool expected");
      }
      case Type::Kind::kNumber: return NumberValue(out);
      case Type::Kind::kList: case Type::Kind::kSet: {
        size_t n;
        if (auto err = ArrayHeader(&n)) return err;
        std::vector<framework::Value> elems;
        elems.reserve(std::min<size_t>(n, 1024));
        for (size_t i = 0; i < n; ++i) {
          framework::Value e;
          if (auto err = Value(t.element(), &e, depth + 1)) return err;
          elems.push_back(std::move(e));
        }
        *out = t.kind() == Type::Kind::kList ? framework::Value::List(t.element(), std::move(elems))
                                             : framework::Value::Set(t.element(), std::move(elems));
        return {};
      }
      case Type::Kind::kTuple: {
        size_t n;
        if (auto err = ArrayHeader(&n)) return err;
        const auto& ts = t.tuple_elements();
        if (n != ts.size()) return base::Error::New("msgpack: wrong tuple length");
        std::vector<framework::Value> elems;
        for (size_t i = 0; i < n; ++i) {
          framework::Value e;
          if (auto err = Value(ts[i], &e, depth + 1)) return err;
          elems.push_back(std::move(e));
        }
        *out = framework::Value::Tuple(std::move(elems)).WithType(t);
        return {};
      }
      case Type::Kind::kMap: {
        size_t n;
        if (auto err = MapHeader(&n)) return err;
        std::map<std::string, framework::Value> elems;
        for (size_t i = 0; i < n; ++i) {
          std::string_view k;
          if (auto err = Str(&k)) return err;
          framework::Value e;
          if (auto err = Value(t.element(), &e, depth + 1)) return err;
          elems.insert_or_assign(std::string(k), std::move(e));
        }
        *out = framework::Value::Map(t.element(), std::move(elems));
        return {};
      }
      case Type::Kind::kObject: {
        size_t n;
        if (auto err = MapHeader(&n)) return err;
        const auto& attrs = t.attributes();
        if (n != attrs.size()) return base::Error::New("msgpack: object has the wrong number of attributes");
        std::map<std::string, framework::Value> members;
        for (size_t i = 0; i < n; ++i) {
          std::string_view k;
          if (auto err = Str(&k)) return err;
          auto it = attrs.find(std::string(k));
          if (it == attrs.end()) return base::Error::New("msgpack: unsupported attribute \"" + std::string(k) + "\"");
          framework::Value e;
          if (auto err = Value(it->second, &e, depth + 1)) return err;
          members.insert_or_assign(it->first, std::move(e));
        }
        *out = framework::Value::Object(t, std::move(members));
        return {};
      }
      case Type::Kind::kDynamic: break;
    }
    return base::Error::New("msgpack: unsupported type");
  }

 private:
  uint8_t Peek() const { return static_cast<uint8_t>(d_[pos_]); }
  static bool IsExt(uint8_t b) { return (b >= 0xd4 && b <= 0xd8) || (b >= 0xc7 && b <= 0xc9); }

  base::Error Need(size_t n) {
    if (d_.size() - pos_ < n) return base::Error::New("msgpack: unexpected end of data");
    return {};
  }
  uint64_t BE(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(d_[pos_++]);
    return v;
  }

  base::Error Ext(int8_t* code, std::string_view* payload) {
    uint8_t b = static_cast<uint8_t>(d_[pos_++]);
    size_t len = 0;
    switch (b) {
      case 0xd4: len = 1; break;
      case 0xd5: len = 2; break;
      case 0xd6: len = 4; break;
      case 0xd7: len = 8; break;
      case 0xd8: len = 16; break;
      case 0xc7: if (auto e = Need(1)) return e; len = BE(1); break;
      case 0xc8: if (auto e = Need(2)) return e; len = BE(2); break;
      case 0xc9: if (auto e = Need(4)) return e; len = BE(4); break;
    }
    if (auto e = Need(1 + len)) return e;
    *code = static_cast<int8_t>(d_[pos_++]);
    *payload = d_.substr(pos_, len);
    pos_ += len;
    return {};
  }

  base::Error Str(std::string_view* s) {
    // Map keys are read here directly, not through Value(): the data may end
    // right before one.
    if (auto e = Need(1)) return e;
    uint8_t b = static_cast<uint8_t>(d_[pos_]);
    size_t len;
    if ((b & 0xe0) == 0xa0) {
      ++pos_;
      len = b & 0x1f;
    } else if (b == 0xd9 || b == 0xc4) {
      ++pos_;
      if (auto e = Need(1)) return e;
      len = BE(1);
    } else if (b == 0xda || b == 0xc5) {
      ++pos_;
      if (auto e = Need(2)) return e;
      len = BE(2);
    } else if (b == 0xdb || b == 0xc6) {
      ++pos_;
      if (auto e = Need(4)) return e;
      len = BE(4);
    } else {
      return base::Error::New("msgpack: string expected");
    }
    if (auto e = Need(len)) return e;
    *s = d_.substr(pos_, len);
    pos_ += len;
    return {};
  }

  base::Error ArrayHeader(size_t* n) {
    uint8_t b = static_cast<uint8_t>(d_[pos_++]);
    if ((b & 0xf0) == 0x90) {
      *n = b & 0x0f;
    } else if (b == 0xdc) {
      if (auto e = Need(2)) return e;
      *n = BE(2);
    } else if (b == 0xdd) {
      if (auto e = Need(4)) return e;
      *n = BE(4);
    } else {
      return base::Error::New("msgpack: array expected");
    }
    if (*n > d_.size() - pos_) return base::Error::New("msgpack: array longer than the data");
    return {};
  }

  base::Error MapHeader(size_t* n) {
    uint8_t b = static_cast<uint8_t>(d_[pos_++]);
    if ((b & 0xf0) == 0x80) {
      *n = b & 0x0f;
    } else if (b == 0xde) {
      if (auto e = Need(2)) return e;
      *n = BE(2);
    } else if (b == 0xdf) {
      if (auto e = Need(4)) return e;
      *n = BE(4);
    } else {
      return base::Error::New("msgpack: map expected");
    }
    if (*n > d_.size() - pos_) return base::Error::New("msgpack: map longer than the data");
    return {};
  }

  base::Error NumberValue(framework::Value* out) {
    uint8_t b = static_cast<uint8_t>(d_[pos_]);
    if (b <= 0x7f || b >= 0xe0) {
      ++pos_;
      *out = framework::Value::Int(static_cast<int8_t>(b));
      return {};
    }
    auto fixed = [&](int bytes) -> base::Error {
      ++pos_;
      return Need(bytes);
    };
    switch (b) {
      case 0xcc: case 0xcd: case 0xce: case 0xcf: {
        int bytes = 1 << (b - 0xcc);
        if (auto e = fixed(bytes)) return e;
        uint64_t v = BE(bytes);
        if (v <= static_cast<uint64_t>(INT64_MAX)) {
          *out = framework::Value::Int(static_cast<int64_t>(v));
        } else {
          *out = framework::Value::NumberVal(*framework::Number::Parse(std::to_string(v)));
        }
        return {};
      }
      case 0xd0: case 0xd1: case 0xd2: case 0xd3: {
        int bytes = 1 << (b - 0xd0);
        if (auto e = fixed(bytes)) return e;
        uint64_t v = BE(bytes);
        int64_t s;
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
        if (auto e = fixed(4)) return e;
        uint32_t bits = static_cast<uint32_t>(BE(4));
        float f;
        std::memcpy(&f, &bits, 4);
        // Refused as for float64: a NaN would be written back as one that
        // no longer reads.
        if (std::isnan(f)) return base::Error::New("msgpack: NaN is not a number value");
        *out = framework::Value::Float(f);
        return {};
      }
      case 0xcb: {
        if (auto e = fixed(8)) return e;
        uint64_t bits = BE(8);
        double d;
        std::memcpy(&d, &bits, 8);
        if (std::isnan(d)) return base::Error::New("msgpack: NaN is not a number value");
        *out = framework::Value::Float(d);
        return {};
      }
      default: break;
    }
    std::string_view s;
    if (auto err = Str(&s)) return base::Error::New("msgpack: number expected");
    auto n = framework::Number::Parse(s);
    if (!n) return base::Error::New("msgpack: malformed number \"" + std::string(s) + "\"");
    *out = framework::Value::NumberVal(*n);
    return {};
  }

  base::Error Dynamic(framework::Value* out, int depth) {
    size_t n;
    if (auto err = ArrayHeader(&n)) return err;
    if (n != 2) return base::Error::New("msgpack: dynamic value must be a 2-element array");
    if (AtEnd()) return base::Error::New("msgpack: unexpected end of data");
    std::string_view tj;
    if (auto err = Str(&tj)) return err;
    Type t;
    if (auto err = ParseTypeJSON(tj, &t)) return base::Error::Wrap("msgpack: dynamic value type: %w", err);
    return Value(t, out, depth + 1);
  }

  std::string_view d_;
  size_t pos_ = 0;
};

}  // namespace

std::string EncodeMsgpack(const Value& v, const Type& t) {
  Writer w;
  w.Value(v, t);
  return std::move(w.out);
}

base::Error DecodeMsgpack(std::string_view data, const Type& t, Value* out) {
  Reader r(data);
  if (auto err = r.Value(t, out)) return err;
  if (!r.AtEnd()) return base::Error::New("msgpack: extra data after the value");
  return {};
}

}  // namespace framework
