/*
 * Builds and uses concrete attribute paths and path expressions. A Path is a list of steps
 * (attribute, list index, map key or set element), and each builder copies the path and appends
 * one step, so a caller's path is never changed. Walk reads the value at a path and SetAtPath
 * writes one, each going down the value's structure one step at a time. An Expression can be
 * absolute or relative and may hold parent steps; Merge puts a base Path in front of a relative
 * expression, and Resolve turns the parent steps into a concrete Path.
 */
#include "tfplugin/framework/path.h"

namespace framework {

// Steps of different kinds never match; set-element steps compare their values with Equals.
bool PathStep::operator==(const PathStep& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::kAttribute:
    case Kind::kKey: return name == o.name;
    case Kind::kIndex: return index == o.index;
    case Kind::kSetValue: return value.Equals(o.value);
  }
  return false;
}

// The whole step vector is copied, so a path that was already built stays valid and can branch
// into several children.
Path Path::AtName(std::string name) const {
  Path p = *this;
  p.steps_.push_back(PathStep{PathStep::Kind::kAttribute, std::move(name), 0, {}});
  return p;
}
Path Path::AtListIndex(int64_t i) const {
  Path p = *this;
  p.steps_.push_back(PathStep{PathStep::Kind::kIndex, {}, i, {}});
  return p;
}
Path Path::AtMapKey(std::string key) const {
  Path p = *this;
  p.steps_.push_back(PathStep{PathStep::Kind::kKey, std::move(key), 0, {}});
  return p;
}
Path Path::AtSetValue(Value v) const {
  Path p = *this;
  p.steps_.push_back(PathStep{PathStep::Kind::kSetValue, {}, 0, std::move(v)});
  return p;
}
// The parent of the empty path is again the empty path.
Path Path::Parent() const {
  Path p = *this;
  if (!p.steps_.empty()) p.steps_.pop_back();
  return p;
}

// A dot goes only before an attribute name that is not the first step, so index and key steps join
// directly: attribute a, index 0, attribute b gives a[0].b.
std::string Path::String(bool redact) const {
  std::string out;
  for (const auto& s : steps_) {
    switch (s.kind) {
      case PathStep::Kind::kAttribute:
        if (!out.empty()) out += '.';
        out += s.name;
        break;
      case PathStep::Kind::kIndex: out += "[" + std::to_string(s.index) + "]"; break;
      case PathStep::Kind::kKey: out += "[" + GoQuote(s.name) + "]"; break;
      case PathStep::Kind::kSetValue:
        out += "[Value(" + (redact ? std::string("<sensitive>") : s.value.Text()) + ")]";
        break;
    }
  }
  return out;
}

// Everything from the first set-element step onward is dropped, including later steps: a, set
// element, b gives just a.
Path Path::WireSteps() const {
  Path p;
  for (const auto& s : steps_) {
    if (s.kind == PathStep::Kind::kSetValue) break;
    p.steps_.push_back(s);
  }
  return p;
}

namespace {
// Finds the type of the child a step leads to: an object's attribute type, a collection's element
// type (whatever the step kind), or a tuple's element type by index. If none applies, the result
// is a default Value with no type.
Value NullChild(const Value& parent, const PathStep& s) {
  const Type& t = parent.type();
  if (s.kind == PathStep::Kind::kAttribute && t.kind() == Type::Kind::kObject) {
    auto it = t.attributes().find(s.name);
    if (it != t.attributes().end()) return Value::Null(it->second);
  }
  if (t.IsCollection()) return Value::Null(t.element());
  if (t.kind() == Type::Kind::kTuple && s.kind == PathStep::Kind::kIndex && s.index >= 0 &&
      static_cast<size_t>(s.index) < t.tuple_elements().size()) {
    return Value::Null(t.tuple_elements()[static_cast<size_t>(s.index)]);
  }
  return Value();
}
}  // namespace

// Once the current value is null or unknown, every later step gives a typed null. So walking below
// an unknown block gives null, not unknown.
Value Path::Walk(const Value& root) const {
  Value cur = root;
  for (const auto& s : steps_) {
    if (!cur.IsKnown()) {
      cur = NullChild(cur, s);
      continue;
    }
    Value next;
    bool ok = false;
    switch (s.kind) {
      case PathStep::Kind::kAttribute:
        if (cur.type().kind() == Type::Kind::kObject && cur.Members().count(s.name)) {
          next = cur.Members().at(s.name);
          ok = true;
        }
        break;
      case PathStep::Kind::kKey:
        if (cur.type().kind() == Type::Kind::kMap && cur.Members().count(s.name)) {
          next = cur.Members().at(s.name);
          ok = true;
        }
        break;
      case PathStep::Kind::kIndex:
        if ((cur.type().kind() == Type::Kind::kList || cur.type().kind() == Type::Kind::kTuple) && s.index >= 0 &&
            static_cast<size_t>(s.index) < cur.Elements().size()) {
          next = cur.Elements()[static_cast<size_t>(s.index)];
          ok = true;
        }
        break;
      case PathStep::Kind::kSetValue:
        // Set elements are found by a linear search with Equals against the step's value.
        if (cur.type().kind() == Type::Kind::kSet) {
          for (const auto& e : cur.Elements()) {
            if (e.Equals(s.value)) {
              next = e;
              ok = true;
              break;
            }
          }
        }
        break;
    }
    // A missing attribute, key, index or element does not end the walk; the typed null is carried
    // on through the remaining steps.
    if (!ok) next = NullChild(cur, s);
    cur = next;
  }
  return cur;
}

namespace {
// Goes down one step at a time on local copies and rebuilds each level on the way back up. If any
// step fails, the caller's value is left untouched.
bool SetAt(Value& cur, const std::vector<PathStep>& steps, size_t i, const Value& v) {
  if (i == steps.size()) {
    cur = v;
    return true;
  }
  const PathStep& s = steps[i];
  const Type t = cur.type();
  switch (s.kind) {
    case PathStep::Kind::kAttribute: {
      if (t.kind() != Type::Kind::kObject) return false;
      auto it = t.attributes().find(s.name);
      if (it == t.attributes().end()) return false;
      // A null or unknown object starts from an empty member map, so the rebuilt object gets only
      // the member set here.
      std::map<std::string, Value> members = cur.IsKnown() ? cur.Members() : std::map<std::string, Value>{};
      Value child = cur.IsKnown() ? cur.Attr(s.name) : Value::Null(it->second);
      if (!SetAt(child, steps, i + 1, v)) return false;
      members[s.name] = child;
      cur = Value::Object(t, std::move(members));
      return true;
    }
    case PathStep::Kind::kKey: {
      if (t.kind() != Type::Kind::kMap) return false;
      std::map<std::string, Value> members = cur.IsKnown() ? cur.Members() : std::map<std::string, Value>{};
      // A missing map key is created as a null of the element type; an unknown map is treated as
      // empty.
      Value child = members.count(s.name) ? members[s.name] : Value::Null(t.element());
      if (!SetAt(child, steps, i + 1, v)) return false;
      members[s.name] = child;
      cur = Value::Map(t.element(), std::move(members));
      return true;
    }
    case PathStep::Kind::kIndex: {
      // Index == size appends one null element before writing it. With two elements, index 2
      // appends and index 3 fails.
      if (t.kind() != Type::Kind::kList || !cur.IsKnown()) return false;
      std::vector<Value> elems = cur.Elements();
      if (s.index < 0 || static_cast<size_t>(s.index) > elems.size()) return false;
      if (static_cast<size_t>(s.index) == elems.size()) elems.push_back(Value::Null(t.element()));
      if (!SetAt(elems[static_cast<size_t>(s.index)], steps, i + 1, v)) return false;
      cur = Value::List(t.element(), std::move(elems));
      return true;
    }
    case PathStep::Kind::kSetValue: {
      // Only an existing set element, matched by Equals, can be replaced; a new element is never
      // added.
      if (t.kind() != Type::Kind::kSet || !cur.IsKnown()) return false;
      std::vector<Value> elems = cur.Elements();
      for (auto& e : elems) {
        if (e.Equals(s.value)) {
          if (!SetAt(e, steps, i + 1, v)) return false;
          cur = Value::Set(t.element(), std::move(elems));
          return true;
        }
      }
      return false;
    }
  }
  return false;
}
}  // namespace

// An empty path replaces the whole root with v.
bool SetAtPath(Value& root, const Path& path, const Value& v) { return SetAt(root, path.steps(), 0, v); }

Expression Expression::MatchRoot(std::string name) {
  Expression e;
  e.relative_ = false;
  e.steps_.push_back(Step{Step::Kind::kAttribute, std::move(name)});
  return e;
}
Expression Expression::MatchRelative() {
  Expression e;
  e.relative_ = true;
  return e;
}
Expression Expression::AtName(std::string name) const {
  Expression e = *this;
  e.steps_.push_back(Step{Step::Kind::kAttribute, std::move(name)});
  return e;
}
Expression Expression::AtListIndex(int64_t i) const {
  Expression e = *this;
  e.steps_.push_back(Step{Step::Kind::kIndex, {}, i});
  return e;
}
Expression Expression::AtMapKey(std::string key) const {
  Expression e = *this;
  e.steps_.push_back(Step{Step::Kind::kKey, std::move(key)});
  return e;
}
Expression Expression::AtParent() const {
  Expression e = *this;
  e.steps_.push_back(Step{Step::Kind::kParent, {}});
  return e;
}

// Absolute expressions ignore the base. For a relative one, the base's steps come first and its
// own steps follow; the result has relative_ false. Example: base a[0].b with
// MatchRelative().AtParent().AtName("c") gives a[0].b.<.c, which Resolve turns into a[0].c.
Expression Expression::Merge(const Path& base) const {
  if (!relative_) return *this;
  Expression e;
  for (const auto& s : base.steps()) {
    switch (s.kind) {
      case PathStep::Kind::kAttribute: e.steps_.push_back(Step{Step::Kind::kAttribute, s.name}); break;
      case PathStep::Kind::kIndex: e.steps_.push_back(Step{Step::Kind::kIndex, {}, s.index}); break;
      case PathStep::Kind::kKey: e.steps_.push_back(Step{Step::Kind::kKey, s.name}); break;
      case PathStep::Kind::kSetValue:
        // Set elements cannot be named by an expression; keep the set itself.
        break;
    }
  }
  for (const auto& s : steps_) e.steps_.push_back(s);
  return e;
}

// A parent step prints as '<', joined with a dot like an attribute.
std::string Expression::String() const {
  std::string out;
  for (const auto& s : steps_) {
    switch (s.kind) {
      case Step::Kind::kAttribute:
        if (!out.empty()) out += '.';
        out += s.name;
        break;
      case Step::Kind::kParent:
        if (!out.empty()) out += '.';
        out += '<';
        break;
      case Step::Kind::kIndex: out += "[" + std::to_string(s.index) + "]"; break;
      case Step::Kind::kKey: out += "[" + GoQuote(s.name) + "]"; break;
    }
  }
  return out;
}

// Each parent step removes the step before it, using a stack; a parent step with nothing left to
// remove makes the whole result nullopt. The relative flag is not checked here.
std::optional<Path> Expression::Resolve() const {
  std::vector<Step> stack;
  for (const auto& s : steps_) {
    if (s.kind == Step::Kind::kParent) {
      if (stack.empty()) return std::nullopt;
      stack.pop_back();
    } else {
      stack.push_back(s);
    }
  }
  Path p;
  for (const auto& s : stack) {
    switch (s.kind) {
      case Step::Kind::kAttribute: p = p.AtName(s.name); break;
      case Step::Kind::kIndex: p = p.AtListIndex(s.index); break;
      case Step::Kind::kKey: p = p.AtMapKey(s.name); break;
      case Step::Kind::kParent: break;
    }
  }
  return p;
}

}  // namespace framework
