/*
 * Derives value types from schema trees, finds attributes by path, builds attributes and nested
 * blocks, and checks a schema for implementation faults. A Block's type is an object over its
 * attributes and nested blocks; each nested attribute or block is wrapped in a list, set or map by
 * its nesting mode, while single nesting leaves the object bare. AttributeAtPath walks path steps
 * and switches between block scope and nested-object scope as it goes.
 * ValidateSchemaImplementation walks the tree through CheckBlock, CheckAttribute and
 * CheckNestedObject. These pass set membership and the parent's write-only and computed flags
 * downward, and add every fault to one Diagnostics instead of stopping at the first.
 */
#include "tfplugin/framework/schema.h"

#include <set>

namespace framework {

namespace {
// kSingle and kNone fall to the default case and return the object unchanged. For example, kList
// over object{a: string} gives list(object{a: string}).
Type Wrap(NestingMode mode, Type obj) {
  switch (mode) {
    case NestingMode::kList: return Type::List(std::move(obj));
    case NestingMode::kSet: return Type::Set(std::move(obj));
    case NestingMode::kMap: return Type::Map(std::move(obj));
    default: return obj;
  }
}
}  // namespace

Type Attribute::ValueType() const {
  // Plain attributes, and nested ones whose object pointer is empty, report the declared type
  // field as it stands.
  if (!IsNested() || !nested) return type;
  return Wrap(nesting, nested->ValueType());
}

Type NestedAttributeObject::ValueType() const {
  std::map<std::string, Type> types;
  // Each child's ValueType may itself recurse into deeper nested objects, so the result mirrors
  // the full nesting depth.
  for (const auto& [name, a] : attributes) types.emplace(name, a.ValueType());
  return Type::Object(std::move(types));
}

// A nested block with no Block behind it still yields a wrapped empty object. For example, a set
// block with none gives set(object{}).
Type NestedBlock::ValueType() const { return Wrap(nesting, block ? block->ValueType() : Type::Object({})); }

Type Block::ValueType() const {
  std::map<std::string, Type> types;
  for (const auto& [name, a] : attributes) types.emplace(name, a.ValueType());
  // Attributes are inserted first, so if a block shares a name with an attribute, emplace keeps
  // the attribute's type.
  for (const auto& [name, b] : blocks) types.emplace(name, b.ValueType());
  return Type::Object(std::move(types));
}

// Either blk or obj is the current scope, and after a plain attribute both are null. For example,
// with a as ListNestedAttribute{b: string}, the path a[0].b finds a and scopes to a's object,
// skips [0], then finds b there. A path that ends on a block name returns null, because attr stays
// unset after a block step.
const Attribute* Schema::AttributeAtPath(const Path& p) const {
  const Block* blk = &this->block;
  const NestedAttributeObject* obj = nullptr;
  const Attribute* attr = nullptr;
  for (const auto& s : p.steps()) {
    if (s.kind != PathStep::Kind::kAttribute) {
      // Element steps stay within the current attribute or block.
      continue;
    }
    // Cleared so that a failed or block step never leaves the previous attribute as the answer.
    attr = nullptr;
    if (obj) {
      auto it = obj->attributes.find(s.name);
      if (it == obj->attributes.end()) return nullptr;
      attr = &it->second;
    } else if (blk) {
      auto it = blk->attributes.find(s.name);
      if (it != blk->attributes.end()) {
        attr = &it->second;
      } else {
        auto bt = blk->blocks.find(s.name);
        if (bt == blk->blocks.end() || !bt->second.block) return nullptr;
        // Descends into the block and leaves attr null; the next name step searches this block.
        blk = bt->second.block.get();
        continue;
      }
    } else {
      // The previous step was a plain attribute, which has no children to name.
      return nullptr;
    }
    // After an attribute, only its nested object, if any, can be searched; the attribute is never
    // followed into a block.
    obj = attr->IsNested() ? attr->nested.get() : nullptr;
    blk = nullptr;
  }
  return attr;
}

// Each constructor leaves every flag false and nesting kNone, and callers chain the fluent
// setters.
Attribute StringAttribute() {
  Attribute a;
  a.type = Type::String();
  return a;
}
Attribute Int64Attribute() {
  Attribute a;
  a.type = Type::Number();
  // Int64 and Float64 attributes share the Number type and differ only in number_kind;
  // NumberAttribute keeps kAny.
  a.number_kind = NumberKind::kInt64;
  return a;
}
Attribute Float64Attribute() {
  Attribute a;
  a.type = Type::Number();
  a.number_kind = NumberKind::kFloat64;
  return a;
}
Attribute NumberAttribute() {
  Attribute a;
  a.type = Type::Number();
  return a;
}
Attribute BoolAttribute() {
  Attribute a;
  a.type = Type::Bool();
  return a;
}
Attribute DynamicAttribute() {
  Attribute a;
  a.type = Type::Dynamic();
  return a;
}
Attribute ListAttribute(Type e) {
  Attribute a;
  a.type = Type::List(std::move(e));
  return a;
}
Attribute SetAttribute(Type e) {
  Attribute a;
  a.type = Type::Set(std::move(e));
  return a;
}
Attribute MapAttribute(Type e) {
  Attribute a;
  a.type = Type::Map(std::move(e));
  return a;
}
Attribute ObjectAttribute(std::map<std::string, Type> attrs) {
  Attribute a;
  a.type = Type::Object(std::move(attrs));
  return a;
}

namespace {
// The type field stays default, since ValueType derives a nested attribute's type from its object.
Attribute Nested(NestingMode mode, std::map<std::string, Attribute> attrs) {
  Attribute a;
  a.nesting = mode;
  a.nested = std::make_shared<NestedAttributeObject>();
  a.nested->attributes = std::move(attrs);
  return a;
}
NestedBlock MakeBlock(NestingMode mode, Block b) {
  NestedBlock nb;
  nb.nesting = mode;
  // The block is moved into a shared Block, so copies of the NestedBlock refer to the same Block.
  nb.block = std::make_shared<Block>(std::move(b));
  return nb;
}
}  // namespace

Attribute SingleNestedAttribute(std::map<std::string, Attribute> a) {
  return Nested(NestingMode::kSingle, std::move(a));
}
Attribute ListNestedAttribute(std::map<std::string, Attribute> a) { return Nested(NestingMode::kList, std::move(a)); }
Attribute SetNestedAttribute(std::map<std::string, Attribute> a) { return Nested(NestingMode::kSet, std::move(a)); }
Attribute MapNestedAttribute(std::map<std::string, Attribute> a) { return Nested(NestingMode::kMap, std::move(a)); }

NestedBlock SingleNestedBlock(Block b) { return MakeBlock(NestingMode::kSingle, std::move(b)); }
NestedBlock ListNestedBlock(Block b) { return MakeBlock(NestingMode::kList, std::move(b)); }
NestedBlock SetNestedBlock(Block b) { return MakeBlock(NestingMode::kSet, std::move(b)); }

// ---------------------------------------------------------------- schema checks

namespace {

// The first character must be a lowercase letter or underscore, and every character must be a
// lowercase letter, digit or underscore. For example, "_x1" passes, while "1x", "Ab" and "" fail.
bool ValidName(const std::string& n) {
  if (n.empty()) return false;
  if (!((n[0] >= 'a' && n[0] <= 'z') || n[0] == '_')) return false;
  for (char c : n) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Data sources use the same reserved list as resources.
const std::set<std::string>& ReservedNames(SchemaOwner owner) {
  static const std::set<std::string> resource = {"connection", "count",    "depends_on", "for_each",
                                                 "lifecycle",  "provider", "provisioner"};
  static const std::set<std::string> provider = {"alias", "version"};
  static const std::set<std::string> none;
  switch (owner) {
    case SchemaOwner::kResource:
    case SchemaOwner::kDataSource: return resource;
    case SchemaOwner::kProvider: return provider;
  }
  // Reached only for an owner value outside the three enumerators.
  return none;
}

// Declared ahead because CheckAttribute and CheckNestedObject call each other.
void CheckAttribute(const Path& p, const Attribute& a, bool in_set, bool parent_write_only, Diagnostics& d);

// Nested names get the name check but no reserved-name check, since reserved names apply only at
// the root.
void CheckNestedObject(const Path& p, const NestedAttributeObject& obj, bool in_set, bool parent_write_only,
                       bool parent_computed, Diagnostics& d) {
  for (const auto& [name, a] : obj.attributes) {
    Path ap = p.AtName(name);
    if (!ValidName(name)) {
      d.AddAttributeError(ap, "Invalid Attribute/Block Name",
                          "When validating the schema, an implementation issue was found. This is always an issue with "
                          "the provider and should be reported to the provider developers.\n\n\"" +
                              name + "\" at schema path \"" + ap.String() +
                              "\" is an invalid attribute/block name. Names must only contain lowercase alphanumeric "
                              "characters (a-z, 0-9) and underscores (_), and must start with a lowercase letter or "
                              "underscore.");
    }
    if (parent_computed && a.write_only) {
      d.AddAttributeError(ap, "Invalid Schema Implementation",
                          "When validating the schema, an implementation issue was found. This is always an issue with "
                          "the provider and should be reported to the provider developers.\n\n\"" +
                              ap.String() +
                              "\" is a WriteOnly nested attribute that is contained within a Computed "
                              "parent attribute, which is not supported.");
    }
    // The set flag and the parent's write-only flag travel down, so the rules below apply at every
    // depth.
    CheckAttribute(ap, a, in_set, parent_write_only, d);
  }
}

void CheckAttribute(const Path& p, const Attribute& a, bool in_set, bool parent_write_only, Diagnostics& d) {
  const std::string prefix =
      "When validating the schema, an implementation issue was found. This is always an issue with the provider "
      "and should be reported to the provider developers.\n\n";
  // A default is only accepted on a computed attribute.
  if (a.default_value && !a.computed) {
    d.AddAttributeError(p, "Schema Using Attribute Default For Non-Computed Attribute",
                        "Attribute \"" + p.String() +
                            "\" must be computed when using default. This is an issue with the provider and should be "
                            "reported to the provider developers.");
  }
  if (a.write_only && in_set) {
    d.AddAttributeError(p, "Invalid Schema Implementation",
                        prefix + "\"" + p.String() +
                            "\" is a WriteOnly attribute that is contained within a set, which is not supported.");
  }
  // Block-level callers pass false, so this only fires under a write-only nested attribute.
  if (parent_write_only && !a.write_only) {
    d.AddAttributeError(p, "Invalid Schema Implementation",
                        prefix + "\"" + p.String() +
                            "\" must also be a WriteOnly attribute, as its parent nested attribute is WriteOnly.");
  }
  if (a.IsNested() && a.nested) {
    // Once any enclosing attribute is set-nested, in_set stays true at every deeper level. For
    // example, a write-only leaf under list inside set still fails the set check.
    CheckNestedObject(p, *a.nested, in_set || a.nesting == NestingMode::kSet, a.write_only, a.computed, d);
  }
}

// root is true only for the schema's top block, so "count" is rejected at a resource root but
// allowed inside a nested block.
void CheckBlock(const Path& p, const Block& b, SchemaOwner owner, bool root, bool in_set, Diagnostics& d) {
  auto name_fault = [&](const std::string& name, const Path& at) {
    if (root && ReservedNames(owner).count(name)) {
      bool provider = owner == SchemaOwner::kProvider;
      d.AddAttributeError(at, provider ? "Reserved Root Attribute/Block Name" : "Reserved Root Attribute/Block Name",
                          "When validating the schema, an implementation issue was found. This is always an issue "
                          "with the provider and should be reported to the provider developers.\n\n\"" +
                              name +
                              "\" is a reserved root attribute/block name. This is to prevent practitioners "
                              "from needing special Terraform configuration syntax.");
    }
    if (!ValidName(name)) {
      d.AddAttributeError(at, "Invalid Attribute/Block Name",
                          "When validating the schema, an implementation issue was found. This is always an issue "
                          "with the provider and should be reported to the provider developers.\n\n\"" +
                              name + "\" at schema path \"" + at.String() +
                              "\" is an invalid attribute/block name. Names must only contain lowercase alphanumeric "
                              "characters (a-z, 0-9) and underscores (_), and must start with a lowercase letter or "
                              "underscore.");
    }
  };
  for (const auto& [name, a] : b.attributes) {
    Path ap = p.AtName(name);
    name_fault(name, ap);
    // Block attributes have no write-only parent, so false is passed.
    CheckAttribute(ap, a, in_set, false, d);
  }
  for (const auto& [name, nb] : b.blocks) {
    Path bp = p.AtName(name);
    name_fault(name, bp);
    // A set-nested block marks everything beneath it as in a set. Nested blocks with no Block are
    // skipped.
    if (nb.block) CheckBlock(bp, *nb.block, owner, false, in_set || nb.nesting == NestingMode::kSet, d);
  }
}

}  // namespace

// Starts at the empty root path. Faults are only collected, and the caller decides what to do with
// them.
Diagnostics ValidateSchemaImplementation(const Schema& s, SchemaOwner owner) {
  Diagnostics d;
  CheckBlock(Path(), s.block, owner, true, false, d);
  return d;
}

}  // namespace framework
