// Schemas of providers, resources and data sources: attributes (plain and
// nested), nested blocks, flags, descriptions, static defaults, validators
// and plan modifiers. A schema also gives the value type of its object.
//
// Attributes are built fluently:
//   s.block.attributes["name"] = StringAttribute().Required().Validators({...});
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/path.h"
#include "tfplugin/framework/values.h"

namespace framework {

class PrivateState;

// ---- validators (see validators.h for the standard ones)

struct ValidatorRequest {
  base::Context ctx;
  Path path;
  Value config_value;      // the value being validated (may be null or unknown)
  Value config;            // the whole configuration
  bool sensitive = false;  // the attribute is Sensitive or WriteOnly: never quote its value
};

struct ValidatorResponse {
  Diagnostics diagnostics;
};

class Validator {
 public:
  virtual ~Validator() = default;
  virtual std::string Description() const = 0;
  virtual void Validate(const ValidatorRequest& req, ValidatorResponse& resp) const = 0;
};

// ---- plan modifiers (see planmodifiers.h for the standard ones)

struct PlanModifierRequest {
  base::Context ctx;
  Path path;
  Value config_value;
  Value plan_value;
  Value state_value;
  Value config;                           // whole configuration
  Value plan;                             // whole plan as it was when the schema pass began
  Value state;                            // whole prior state (null on create)
  PrivateState* private_state = nullptr;  // shared, live
};

struct PlanModifierResponse {
  Value plan_value;
  bool requires_replace = false;
  Diagnostics diagnostics;
};

class PlanModifier {
 public:
  virtual ~PlanModifier() = default;
  virtual std::string Description() const = 0;
  virtual void Modify(const PlanModifierRequest& req, PlanModifierResponse& resp) const = 0;
};

using ValidatorList = std::vector<std::shared_ptr<const Validator>>;
using PlanModifierList = std::vector<std::shared_ptr<const PlanModifier>>;

enum class NestingMode { kNone, kSingle, kList, kSet, kMap };

struct NestedAttributeObject;

// What a typed read of the attribute expects beyond its type.
enum class NumberKind { kAny, kInt64, kFloat64 };

struct Attribute {
  Type type;  // plain attributes only
  NestingMode nesting = NestingMode::kNone;
  std::shared_ptr<NestedAttributeObject> nested;
  NumberKind number_kind = NumberKind::kAny;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  bool write_only = false;
  std::string description;
  std::string markdown_description;
  std::string deprecation_message;
  std::optional<Value> default_value;
  ValidatorList validators;
  PlanModifierList plan_modifiers;

  // Fluent setters (usable on temporaries).
  Attribute& Required() {
    required = true;
    return *this;
  }
  Attribute& Optional() {
    optional = true;
    return *this;
  }
  Attribute& Computed() {
    computed = true;
    return *this;
  }
  Attribute& Sensitive() {
    sensitive = true;
    return *this;
  }
  Attribute& WriteOnly() {
    write_only = true;
    return *this;
  }
  Attribute& Description(std::string d) {
    description = std::move(d);
    return *this;
  }
  Attribute& MarkdownDescription(std::string d) {
    markdown_description = std::move(d);
    return *this;
  }
  Attribute& DeprecationMessage(std::string d) {
    deprecation_message = std::move(d);
    return *this;
  }
  Attribute& Default(Value v) {
    default_value = std::move(v);
    return *this;
  }
  Attribute& Validators(ValidatorList v) {
    validators = std::move(v);
    return *this;
  }
  Attribute& PlanModifiers(PlanModifierList m) {
    plan_modifiers = std::move(m);
    return *this;
  }

  Type ValueType() const;
  bool IsNested() const { return nesting != NestingMode::kNone; }
};

struct NestedAttributeObject {
  std::map<std::string, Attribute> attributes;
  ValidatorList validators;         // object-level, run per element
  PlanModifierList plan_modifiers;  // object-level, run per element
  Type ValueType() const;
};

struct Block;

struct NestedBlock {
  NestingMode nesting = NestingMode::kList;  // kSingle, kList or kSet
  std::shared_ptr<Block> block;
  ValidatorList validators;         // on the whole block value
  PlanModifierList plan_modifiers;  // on the whole block value
  Type ValueType() const;
};

struct Block {
  std::map<std::string, Attribute> attributes;
  std::map<std::string, NestedBlock> blocks;
  std::string description;
  std::string markdown_description;
  std::string deprecation_message;
  ValidatorList validators;         // object-level (nested blocks: per element)
  PlanModifierList plan_modifiers;  // object-level (nested blocks: per element)
  Type ValueType() const;
};

struct Schema {
  int64_t version = 0;
  Block block;
  Type ValueType() const { return block.ValueType(); }
  // The attribute at a path (steps into nested attributes and blocks), or null.
  const Attribute* AttributeAtPath(const Path& p) const;
};

// ---- attribute constructors
Attribute StringAttribute();
Attribute Int64Attribute();
Attribute Float64Attribute();
Attribute NumberAttribute();
Attribute BoolAttribute();
Attribute DynamicAttribute();
Attribute ListAttribute(Type element);
Attribute SetAttribute(Type element);
Attribute MapAttribute(Type element);
Attribute ObjectAttribute(std::map<std::string, Type> attributes);
Attribute SingleNestedAttribute(std::map<std::string, Attribute> attributes);
Attribute ListNestedAttribute(std::map<std::string, Attribute> attributes);
Attribute SetNestedAttribute(std::map<std::string, Attribute> attributes);
Attribute MapNestedAttribute(std::map<std::string, Attribute> attributes);

NestedBlock SingleNestedBlock(Block b);
NestedBlock ListNestedBlock(Block b);
NestedBlock SetNestedBlock(Block b);

// Where the schema is used: the reserved root names differ.
enum class SchemaOwner { kProvider, kResource, kDataSource };
// Checks names, flags, defaults and write-only rules; the diagnostics carry
// the standard schema-fault texts.
Diagnostics ValidateSchemaImplementation(const Schema& s, SchemaOwner owner);

}  // namespace framework
