// Schema walks of the plan pipeline: block normalisation, write-only
// nulling, defaults, unknown marking and the attribute plan modifiers.
#include <optional>

#include "tfplugin/framework/data.h"
#include "tfplugin/framework/engine.h"
#include "tfplugin/framework/privatestate.h"

namespace framework {

namespace {

// Rebuilds a known collection (or single object) with each element transformed.
template <class F>
Value MapElements(const Value& v, NestingMode mode, F f) {
  // Null and unknown values pass through unchanged. A single object is handed to f whole. List and
  // set elements get their position, and map elements get their key with index 0.
  if (!v.IsKnown()) return v;
  const Type& t = v.type();
  switch (mode) {
    case NestingMode::kSingle: return f(v, size_t{0}, std::string());
    case NestingMode::kList:
    case NestingMode::kSet: {
      std::vector<Value> out;
      size_t i = 0;
      for (const auto& e : v.Elements()) out.push_back(f(e, i++, std::string()));
      return mode == NestingMode::kList ? Value::List(t.element(), std::move(out))
                                        : Value::Set(t.element(), std::move(out));
    }
    case NestingMode::kMap: {
      std::map<std::string, Value> out;
      for (const auto& [k, e] : v.Members()) out.emplace(k, f(e, size_t{0}, k));
      return Value::Map(t.element(), std::move(out));
    }
    // Nesting kNone leaves the value as it is.
    case NestingMode::kNone: break;
  }
  return v;
}

// A null or unknown object is returned as it is, so the member write is dropped.
Value WithMember(const Value& obj, const std::string& name, const Value& v) {
  if (!obj.IsKnown()) return obj;
  auto members = obj.Members();
  members[name] = v;
  return Value::Object(obj.type(), std::move(members));
}

Value NullWriteOnlyNested(const Value& v, const NestedAttributeObject& obj);

Value NullWriteOnlyAttr(const Value& v, const Attribute& a) {
  // A write-only attribute becomes null as a whole, nested contents included; otherwise each
  // nested element is handled separately.
  if (a.write_only) return Value::Null(a.ValueType());
  if (!a.IsNested() || !a.nested) return v;
  return MapElements(v, a.nesting,
                     [&](const Value& e, size_t, const std::string&) { return NullWriteOnlyNested(e, *a.nested); });
}

Value NullWriteOnlyNested(const Value& v, const NestedAttributeObject& obj) {
  if (!v.IsKnown()) return v;
  Value out = v;
  for (const auto& [name, a] : obj.attributes) out = WithMember(out, name, NullWriteOnlyAttr(v.Attr(name), a));
  return out;
}

// The configuration element that corresponds to a planned element: by index,
// key, or (sets) the equal element; none when a set element has no
// counterpart, in which case callers keep the planned element as it is.
std::optional<Value> ConfigElement(const Value& config, NestingMode mode, const Value& planned_elem, size_t i,
                                   const std::string& key) {
  // Single nesting pairs the whole config with the element. An unknown or null config gives an
  // unknown or null element. List positions past the config's end get null.
  Type et = config.type().IsCollection() ? config.type().element() : config.type();
  if (mode == NestingMode::kSingle) return config;
  if (config.IsUnknown()) return Value::Unknown(et);
  if (config.IsNull()) return Value::Null(et);
  switch (mode) {
    case NestingMode::kList:
      if (i < config.Elements().size()) return config.Elements()[i];
      return Value::Null(et);
    case NestingMode::kMap: {
      auto it = config.Members().find(key);
      return it == config.Members().end() ? Value::Null(et) : it->second;
    }
    case NestingMode::kSet:
      for (const auto& e : config.Elements()) {
        if (e.Equals(planned_elem)) return e;
      }
      // This happens when a set element of the plan has no equal element in the config.
      return std::nullopt;
    default: return config;
  }
}

// Element by position (the modifiers' rule for sets, too).
Value ElementAt(const Value& coll, NestingMode mode, size_t i, const std::string& key) {
  // Unlike ConfigElement, sets are paired by position in Elements(), not by equality.
  Type et = coll.type().IsCollection() ? coll.type().element() : coll.type();
  if (mode == NestingMode::kSingle) return coll;
  if (coll.IsUnknown()) return Value::Unknown(et);
  if (coll.IsNull()) return Value::Null(et);
  if (mode == NestingMode::kMap) {
    auto it = coll.Members().find(key);
    return it == coll.Members().end() ? Value::Null(et) : it->second;
  }
  if (i < coll.Elements().size()) return coll.Elements()[i];
  return Value::Null(et);
}

// ---- defaults and unknown marking share one walk

enum class Pass { kDefaults, kMarkUnknown };

Value WalkObject(Pass pass, const Value& plan, const Value& config, const std::map<std::string, Attribute>& attrs,
                 const std::map<std::string, NestedBlock>* blocks);

Value WalkAttr(Pass pass, const Value& plan, const Value& config, const Attribute& a) {
  // Defaults and unknown marking only apply where the config leaves the attribute null. A default
  // that cannot be made to fit the attribute's type leaves the plan value unchanged.
  if (config.IsNull()) {
    if (pass == Pass::kDefaults && a.default_value) {
      return ConformValue(*a.default_value, a.ValueType()).value_or(plan);
    }
    // Computed attributes that have a default are not marked, because the defaults pass fills
    // them. Every other computed attribute with a null config becomes unknown, whatever the plan
    // held.
    if (pass == Pass::kMarkUnknown && a.computed && !a.default_value) {
      return Value::Unknown(a.ValueType());
    }
  }
  // Nested attributes are walked only when the planned value is known, pairing each element with
  // its config element.
  if (!a.IsNested() || !a.nested || !plan.IsKnown()) return plan;
  return MapElements(plan, a.nesting, [&](const Value& e, size_t i, const std::string& k) {
    std::optional<Value> ce = ConfigElement(config, a.nesting, e, i, k);
    if (!ce) return e;
    return WalkObject(pass, e, *ce, a.nested->attributes, nullptr);
  });
}

Value WalkObject(Pass pass, const Value& plan, const Value& config, const std::map<std::string, Attribute>& attrs,
                 const std::map<std::string, NestedBlock>* blocks) {
  if (!plan.IsKnown()) return plan;
  Value out = plan;
  // Each attribute is read from the original plan but written into out, so one attribute's result
  // never affects another's input.
  for (const auto& [name, a] : attrs) {
    out = WithMember(out, name, WalkAttr(pass, plan.Attr(name), config.Attr(name), a));
  }
  if (blocks) {
    for (const auto& [name, nb] : *blocks) {
      if (!nb.block) continue;
      Value pv = plan.Attr(name);
      Value cv = config.Attr(name);
      Value nv = MapElements(pv, nb.nesting, [&](const Value& e, size_t i, const std::string& k) {
        std::optional<Value> ce = ConfigElement(cv, nb.nesting, e, i, k);
        if (!ce) return e;
        // Block elements pass their own nested blocks on, while nested attribute objects pass
        // nullptr because they have no blocks.
        return WalkObject(pass, e, *ce, nb.block->attributes, &nb.block->blocks);
      });
      out = WithMember(out, name, nv);
    }
  }
  return out;
}

// ---- plan modifiers

struct ModifierPass {
  base::Context ctx;
  const Value& config;
  const Value& plan;
  const Value& state;
  PrivateState* priv;
  std::vector<Path>* requires_replace;
  Diagnostics& diags;
  // Once any modifier reports an error, this is set and every later modifier in the whole walk is
  // skipped.
  bool stop = false;
};

// Modifiers run in order, each seeing the previous one's result. A response plan value that does
// not fit type t is dropped, but its diagnostics and replace flag still count. Several modifiers
// that flag the same path each add an entry.
Value RunModifiers(ModifierPass& m, const Path& p, const PlanModifierList& mods, const Type& t, const Value& cfg,
                   const Value& plan, const Value& state) {
  Value cur = plan;
  for (const auto& mod : mods) {
    PlanModifierRequest req{m.ctx, p, cfg, cur, state, m.config, m.plan, m.state, m.priv};
    PlanModifierResponse resp{cur, false, {}};
    mod->Modify(req, resp);
    m.diags.Append(resp.diagnostics);
    if (std::optional<Value> conformed = ConformValue(resp.plan_value, t)) cur = std::move(*conformed);
    if (resp.requires_replace) m.requires_replace->push_back(p);
    if (resp.diagnostics.HasError()) {
      m.stop = true;
      return cur;
    }
  }
  return cur;
}

Value ModifyObject(ModifierPass& m, const Path& p, const PlanModifierList& object_mods,
                   const std::map<std::string, Attribute>& attrs, const std::map<std::string, NestedBlock>* blocks,
                   const Value& cfg, const Value& plan, const Value& state);

Value ModifyElements(ModifierPass& m, const Path& p, NestingMode mode, const PlanModifierList& object_mods,
                     const std::map<std::string, Attribute>& attrs, const std::map<std::string, NestedBlock>* blocks,
                     const Value& cfg, const Value& plan, const Value& state) {
  // The element path is its list index, its planned set value (taken before the element's own
  // modifiers run) or its map key; single nesting keeps the parent path. Config and state elements
  // are paired by position.
  return MapElements(plan, mode, [&](const Value& e, size_t i, const std::string& k) {
    if (m.stop) return e;
    Path ep = p;
    switch (mode) {
      case NestingMode::kList: ep = p.AtListIndex(static_cast<int64_t>(i)); break;
      case NestingMode::kSet: ep = p.AtSetValue(e); break;
      case NestingMode::kMap: ep = p.AtMapKey(k); break;
      default: break;
    }
    return ModifyObject(m, ep, object_mods, attrs, blocks, ElementAt(cfg, mode, i, k), e, ElementAt(state, mode, i, k));
  });
}

Value ModifyAttr(ModifierPass& m, const Path& p, const Attribute& a, const Value& cfg, const Value& plan,
                 const Value& state) {
  // The attribute's own modifiers run on the whole value first; then the nested object modifiers
  // run on each element of that result, but only when it is known.
  Value cur = RunModifiers(m, p, a.plan_modifiers, a.ValueType(), cfg, plan, state);
  if (m.stop || !a.IsNested() || !a.nested || !cur.IsKnown()) return cur;
  return ModifyElements(m, p, a.nesting, a.nested->plan_modifiers, a.nested->attributes, nullptr, cfg, cur, state);
}

Value ModifyBlock(ModifierPass& m, const Path& p, const NestedBlock& nb, const Value& cfg, const Value& plan,
                  const Value& state) {
  Value cur = RunModifiers(m, p, nb.plan_modifiers, nb.ValueType(), cfg, plan, state);
  if (m.stop || !nb.block || !cur.IsKnown()) return cur;
  return ModifyElements(m, p, nb.nesting, nb.block->plan_modifiers, nb.block->attributes, &nb.block->blocks, cfg, cur,
                        state);
}

Value ModifyObject(ModifierPass& m, const Path& p, const PlanModifierList& object_mods,
                   const std::map<std::string, Attribute>& attrs, const std::map<std::string, NestedBlock>* blocks,
                   const Value& cfg, const Value& plan, const Value& state) {
  // Object modifiers run before its members. Attributes go in map order by name, then blocks, and
  // each sees cur as changed by those before it.
  Value cur = RunModifiers(m, p, object_mods, plan.type(), cfg, plan, state);
  if (m.stop || !cur.IsKnown()) return cur;
  for (const auto& [name, a] : attrs) {
    if (m.stop) break;
    cur = WithMember(cur, name, ModifyAttr(m, p.AtName(name), a, cfg.Attr(name), cur.Attr(name), state.Attr(name)));
  }
  if (blocks) {
    for (const auto& [name, nb] : *blocks) {
      if (m.stop) break;
      cur = WithMember(cur, name, ModifyBlock(m, p.AtName(name), nb, cfg.Attr(name), cur.Attr(name), state.Attr(name)));
    }
  }
  return cur;
}

Value BlocksWalk(const Value& v, const Block& b, bool to_null);

// In null mode, a known empty list or set block becomes null of the block type. In empty mode, a
// null list or set becomes an empty one. Single and map blocks are not converted themselves; only
// their contents are.
Value BlockValue(const Value& v, const NestedBlock& nb, bool to_null) {
  if (!nb.block) return v;
  bool collection = nb.nesting == NestingMode::kList || nb.nesting == NestingMode::kSet;
  if (collection) {
    const Type et = nb.ValueType().element();  // a copy: ValueType() is a temporary
    if (to_null && v.IsKnown() && v.Elements().empty()) return Value::Null(nb.ValueType());
    if (!to_null && v.IsNull()) {
      return nb.nesting == NestingMode::kList ? Value::List(et, {}) : Value::Set(et, {});
    }
  }
  return MapElements(v, nb.nesting,
                     [&](const Value& e, size_t, const std::string&) { return BlocksWalk(e, *nb.block, to_null); });
}

Value BlocksWalk(const Value& v, const Block& b, bool to_null) {
  // Attributes are never touched; a block with no nested blocks is returned unchanged.
  if (!v.IsKnown() || b.blocks.empty()) return v;
  Value out = v;
  for (const auto& [name, nb] : b.blocks) out = WithMember(out, name, BlockValue(v.Attr(name), nb, to_null));
  return out;
}

// Walks block elements and nested attributes so that write-only attributes at any depth become
// null; null or unknown values stay as they are.
Value NullWriteOnlyBlock(const Value& v, const Block& b) {
  if (!v.IsKnown()) return v;
  Value out = v;
  for (const auto& [name, a] : b.attributes) out = WithMember(out, name, NullWriteOnlyAttr(v.Attr(name), a));
  for (const auto& [name, nb] : b.blocks) {
    if (!nb.block) continue;
    out = WithMember(out, name, MapElements(v.Attr(name), nb.nesting, [&](const Value& e, size_t, const std::string&) {
                       return NullWriteOnlyBlock(e, *nb.block);
                     }));
  }
  return out;
}

}  // namespace

Value BlocksToNull(const Value& v, const Block& b) { return BlocksWalk(v, b, true); }
Value BlocksToEmpty(const Value& v, const Block& b) { return BlocksWalk(v, b, false); }
Value NullWriteOnly(const Value& v, const Block& b) { return NullWriteOnlyBlock(v, b); }

Value ApplyDefaults(const Value& plan, const Value& config, const Block& b) {
  return WalkObject(Pass::kDefaults, plan, config, b.attributes, &b.blocks);
}

Value MarkComputedUnknown(const Value& plan, const Value& config, const Block& b) {
  return WalkObject(Pass::kMarkUnknown, plan, config, b.attributes, &b.blocks);
}

// The empty root path makes each attribute's path begin with its own name.
Value RunPlanModifiers(const base::Context& ctx, const Value& config, const Value& plan, const Value& state,
                       const Block& b, PrivateState* priv, std::vector<Path>* requires_replace, Diagnostics& diags) {
  ModifierPass m{ctx, config, plan, state, priv, requires_replace, diags};
  // The root object has no modifiers of its own: attributes first, then blocks.
  return ModifyObject(m, Path(), {}, b.attributes, &b.blocks, config, plan, state);
}

}  // namespace framework
