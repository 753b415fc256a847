// Configuration, plan and state as provider code sees them: a schema-typed
// object with access by path and whole-model reads and writes.
//
// A model lists its fields once:
//   struct diskModel {
//     types::Int64 ID; types::String Name; framework::Value Tags;
//     template <class B> void Bind(B& b) { b("id", ID); b("name", Name); b("tags", Tags); }
//   };
//   diskModel m; req.plan.Get(m, resp.diagnostics);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/schema.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace framework {

// Conversions between values and typed fields. Each returns false and
// explains in `err` (a sentence) when the value does not fit.
bool ToTyped(const Value& v, types::String* out, std::string* err);
bool ToTyped(const Value& v, types::Int64* out, std::string* err);
bool ToTyped(const Value& v, types::Float64* out, std::string* err);
bool ToTyped(const Value& v, types::Bool* out, std::string* err);
bool ToTyped(const Value& v, Value* out, std::string* err);
Value FromTyped(const types::String& v);
Value FromTyped(const types::Int64& v);
Value FromTyped(const types::Float64& v);
Value FromTyped(const types::Bool& v);
inline Value FromTyped(const Value& v) { return v; }

// Gives a value of a compatible type the schema's exact type (a null of
// dynamic type becomes a null of `t`); none when it does not fit.
std::optional<Value> ConformValue(const Value& v, const Type& t);

// Reads fields of an object value into a model (used through Data::Get).
class ModelReader {
 public:
  ModelReader(const Value& obj, Path base, const std::string& what, Diagnostics& diags)
      : obj_(obj), base_(std::move(base)), what_(what), diags_(diags) {}
  template <class F>
  void operator()(const char* name, F& field) {
    std::string err;
    if (!ToTyped(obj_.Attr(name), &field, &err)) Fail(name, err);
  }

 private:
  void Fail(const char* name, const std::string& err);
  const Value& obj_;
  Path base_;
  const std::string& what_;
  Diagnostics& diags_;
};

// Writes model fields into an object value of the given type.
class ModelWriter {
 public:
  ModelWriter(Type t, Path base, const std::string& what, Diagnostics& diags)
      : type_(std::move(t)), base_(std::move(base)), what_(what), diags_(diags) {}
  template <class F>
  void operator()(const char* name, const F& field) {
    Put(name, FromTyped(field));
  }
  Value Result() const { return Value::Object(type_, members_); }

 private:
  void Put(const char* name, const Value& v);
  Type type_;
  Path base_;
  const std::string& what_;
  Diagnostics& diags_;
  std::map<std::string, Value> members_;
};

class Data {
 public:
  Data() = default;
  // `what` names the data in messages: "Configuration", "Plan" or "State".
  Data(std::shared_ptr<const Schema> schema, Value v, std::string what)
      : schema_(std::move(schema)), value_(std::move(v)), what_(std::move(what)) {}

  const Value& Raw() const { return value_; }
  void SetRaw(Value v) { value_ = std::move(v); }
  bool IsNull() const { return value_.IsNull(); }
  const Schema* schema() const { return schema_.get(); }
  Type ValueType() const { return schema_ ? schema_->ValueType() : Type::Object({}); }
  // Sets the whole value to null (Read: the remote object is gone).
  void RemoveResource() { value_ = Value::Null(ValueType()); }

  // The value at a path; null below a null or unknown parent.
  Value GetAttribute(const Path& p) const { return p.Walk(value_); }
  template <class F>
  void GetAttribute(const Path& p, F* out, Diagnostics& diags) const {
    std::string err;
    if (!ToTyped(GetAttribute(p), out, &err)) ReadFailed(p, err, diags);
  }
  // Sets one attribute; on a null object, builds it with every other attribute null.
  void SetAttribute(const Path& p, const Value& v, Diagnostics& diags);
  template <class F>
  void SetAttribute(const Path& p, const F& v, Diagnostics& diags) {
    SetAttribute(p, FromTyped(v), diags);
  }

  template <class M>
  void Get(M& model, Diagnostics& diags) const {
    ModelReader r(value_, Path(), what_, diags);
    model.Bind(r);
  }
  template <class M>
  void Set(M& model, Diagnostics& diags) {
    ModelWriter w(ValueType(), Path(), what_, diags);
    model.Bind(w);
    value_ = w.Result();
  }

 private:
  void ReadFailed(const Path& p, const std::string& err, Diagnostics& diags) const;
  std::shared_ptr<const Schema> schema_;
  Value value_;
  std::string what_ = "State";
};

// Reads the elements of a list or set of objects into models (a null or
// unknown collection gives no elements).
template <class M>
void ElementsAs(const Value& collection, std::vector<M>* out, Diagnostics& diags, const Path& at = Path()) {
  out->clear();
  static const std::string what = "Value";
  int64_t i = 0;
  for (const auto& e : collection.Elements()) {
    M m{};
    ModelReader r(e, at.AtListIndex(i++), what, diags);
    m.Bind(r);
    out->push_back(std::move(m));
  }
}
// Reads the elements of a list or set of primitives.
template <class F>
void ElementsAs(const Value& collection, std::vector<F>* out, Diagnostics& diags, const Path& at, int) {
  out->clear();
  for (const auto& e : collection.Elements()) {
    F f;
    std::string err;
    if (!ToTyped(e, &f, &err)) {
      diags.AddAttributeError(at, "Value Conversion Error", err);
      continue;
    }
    out->push_back(f);
  }
}

// A list of objects of type `element` from models.
template <class M>
Value ListFrom(const Type& element, std::vector<M>& models, Diagnostics& diags) {
  static const std::string what = "Value";
  std::vector<Value> elems;
  for (auto& m : models) {
    ModelWriter w(element, Path(), what, diags);
    m.Bind(w);
    elems.push_back(w.Result());
  }
  return Value::List(element, std::move(elems));
}

// The known strings (or integers) of a set or list, in the collection's order.
std::vector<std::string> ToStrings(const Value& collection);
std::vector<int64_t> ToInt64s(const Value& collection);
Value StringSet(const std::vector<std::string>& items);
Value StringList(const std::vector<std::string>& items);
Value Int64Set(const std::vector<int64_t>& items);

}  // namespace framework
