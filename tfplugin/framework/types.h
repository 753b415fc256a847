// Typed values for models: String, Int64, Float64, Bool, each null, unknown
// or known. Collections, objects and nested attributes are kept as plain
// framework::Value fields (see ElementsAs / ListFrom in data.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "tfplugin/framework/values.h"

namespace framework::types {

// A scalar is read with its type's Value<Type>() and made with the free
// <Type>Value(v), Null() or Unknown(): one spelling for each.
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
  bool IsNull() const { return state_ == kNull; }
  bool IsUnknown() const { return state_ == kUnknown; }
  bool IsKnown() const { return state_ == kKnown; }
  bool operator==(const Scalar& o) const { return state_ == o.state_ && (state_ != kKnown || v_ == o.v_); }

 protected:
  static Scalar Known(T v) {
    Scalar s;
    s.state_ = kKnown;
    s.v_ = std::move(v);
    return s;
  }
  // The value; the zero value when null or unknown.
  const T& value() const { return v_; }

 private:
  enum State { kNull, kUnknown, kKnown };
  State state_ = kNull;
  T v_{};
};

class String : public Scalar<std::string> {
 public:
  using Scalar::Scalar;
  String(const Scalar& s) : Scalar(s) {}  // NOLINT: conversions from the factories
  // The value; empty when null or unknown.
  const std::string& ValueString() const { return value(); }
  friend String StringValue(std::string s) { return Known(std::move(s)); }
};
class Int64 : public Scalar<int64_t> {
 public:
  using Scalar::Scalar;
  Int64(const Scalar& s) : Scalar(s) {}  // NOLINT
  // The value; 0 when null or unknown.
  int64_t ValueInt64() const { return value(); }
  friend Int64 Int64Value(int64_t v) { return Known(v); }
};
class Float64 : public Scalar<double> {
 public:
  using Scalar::Scalar;
  Float64(const Scalar& s) : Scalar(s) {}  // NOLINT
  // The value; 0 when null or unknown.
  double ValueFloat64() const { return value(); }
  friend Float64 Float64Value(double v) { return Known(v); }
};
class Bool : public Scalar<bool> {
 public:
  using Scalar::Scalar;
  Bool(const Scalar& s) : Scalar(s) {}  // NOLINT
  // The value; false when null or unknown.
  bool ValueBool() const { return value(); }
  friend Bool BoolValue(bool v) { return Known(v); }
};

String StringValue(std::string s);
Int64 Int64Value(int64_t v);
Float64 Float64Value(double v);
Bool BoolValue(bool v);

}  // namespace framework::types
