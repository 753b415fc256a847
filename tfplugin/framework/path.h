// Attribute paths (a concrete place in a value) and path expressions (what a
// validator names relative to the attribute it sits on).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tfplugin/framework/values.h"

namespace framework {

struct PathStep {
  enum class Kind { kAttribute, kIndex, kKey, kSetValue };
  Kind kind = Kind::kAttribute;
  std::string name;  // attribute name or map key
  int64_t index = 0;
  Value value;  // set element

  bool operator==(const PathStep& o) const;
};

class Path {
 public:
  Path() = default;
  static Path Root(std::string name) { return Path().AtName(std::move(name)); }

  Path AtName(std::string name) const;
  Path AtListIndex(int64_t i) const;
  Path AtMapKey(std::string key) const;
  Path AtSetValue(Value v) const;
  Path Parent() const;

  const std::vector<PathStep>& steps() const { return steps_; }
  bool empty() const { return steps_.empty(); }
  bool operator==(const Path& o) const { return steps_ == o.steps_; }

  // Text form used in messages: a.b[3]["k"][Value("x")]. With `redact`, set
  // elements print as [Value(<sensitive>)] so a secret element never shows.
  std::string String(bool redact = false) const;
  // The steps the protocol can carry: the path stops before a set element.
  Path WireSteps() const;

  // Walks a value along the path: the value there, or null (of the right type
  // where it can be told) when a parent is null, unknown or lacks the step.
  Value Walk(const Value& root) const;

 private:
  std::vector<PathStep> steps_;
};

// Replaces the value at `path` inside `root`, building null parents as
// objects of the given type where needed. Fails (returns false) when a step
// does not fit the value's type.
bool SetAtPath(Value& root, const Path& path, const Value& v);

// A path expression: absolute (from the root) or relative to the attribute
// it is merged with; `AtParent` steps up one level.
class Expression {
 public:
  static Expression MatchRoot(std::string name);
  static Expression MatchRelative();
  Expression AtName(std::string name) const;
  Expression AtListIndex(int64_t i) const;
  Expression AtMapKey(std::string key) const;
  Expression AtParent() const;

  bool relative() const { return relative_; }
  // Merges with the expression of the attribute the validator sits on.
  Expression Merge(const Path& base) const;
  // Text: "a.<.b" keeps parent steps unresolved.
  std::string String() const;
  // The concrete path after resolving parent steps (nullopt if it climbs above the root).
  std::optional<Path> Resolve() const;

 private:
  struct Step {
    enum class Kind { kAttribute, kIndex, kKey, kParent };
    Kind kind;
    std::string name;
    int64_t index = 0;
  };
  bool relative_ = false;
  std::vector<Step> steps_;
};

}  // namespace framework
