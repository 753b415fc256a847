// Typed values for models: String, Int64, Float64, Bool, each null, unknown
// or known. Collections, objects and nested attributes are kept as plain
// framework::Value fields (see ElementsAs / ListFrom in data.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "tfplugin/framework/values.h"

namespace framework::types {

template <class T>
class Scalar {
 public:
  Scalar() = default;  // null
  static Scalar Null() { return Scalar(); }
  static Scalar Unknown() {
    Scalar s;
    s.state_ = kUnknown;
    return s;
  }
  static Scalar Of(T v) {
    Scalar s;
    s.state_ = kKnown;
    s.v_ = std::move(v);
    return s;
  }
  bool IsNull() const { return state_ == kNull; }
  bool IsUnknown() const { return state_ == kUnknown; }
  bool IsKnown() const { return state_ == kKnown; }
  // The value; the zero value when null or unknown.
  const T& Get() const { return v_; }
  bool operator==(const Scalar& o) const { return state_ == o.state_ && (state_ != kKnown || v_ == o.v_); }

 private:
  enum State { kNull, kUnknown, kKnown };
  State state_ = kNull;
  T v_{};
};

class String : public Scalar<std::string> {
 public:
  using Scalar::Scalar;
  String(const Scalar& s) : Scalar(s) {}  // NOLINT: conversions from the factories
  const std::string& ValueString() const { return Get(); }
};
class Int64 : public Scalar<int64_t> {
 public:
  using Scalar::Scalar;
  Int64(const Scalar& s) : Scalar(s) {}  // NOLINT
  int64_t ValueInt64() const { return Get(); }
};
class Float64 : public Scalar<double> {
 public:
  using Scalar::Scalar;
  Float64(const Scalar& s) : Scalar(s) {}  // NOLINT
  double ValueFloat64() const { return Get(); }
};
class Bool : public Scalar<bool> {
 public:
  using Scalar::Scalar;
  Bool(const Scalar& s) : Scalar(s) {}  // NOLINT
  bool ValueBool() const { return Get(); }
};

inline String StringValue(std::string s) { return String::Of(std::move(s)); }
inline Int64 Int64Value(int64_t v) { return Int64::Of(v); }
inline Float64 Float64Value(double v) { return Float64::Of(v); }
inline Bool BoolValue(bool v) { return Bool::Of(v); }

}  // namespace framework::types
