/*
 * Implements the owned JSON value. Parse reads text into a Node with json::Parse and FromNode
 * converts it recursively, while Write serialises it back as compact JSON. The variant index is
 * the shared contract between kind(), the is_ checks and Write, so the order of the alternatives
 * in v_ must stay as it is.
 */
#include "base/json/value.h"

#include "base/json/writer.h"

namespace json {

// Index 0, the monostate, falls to the default case and reports null.
Kind Value::kind() const {
  switch (v_.index()) {
    case 1: return Kind::kBool;
    case 2: return Kind::kNumber;
    case 3: return Kind::kString;
    case 4: return Kind::kArray;
    case 5: return Kind::kObject;
    default: return Kind::kNull;
  }
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

base::Error Value::FromNode(const Node& node, Value* out) {
  switch (node.kind()) {
    case Kind::kNull: *out = Value(); return {};
    case Kind::kBool: *out = Value(node.bool_value()); return {};
    case Kind::kNumber: {
      double d = 0;
      // A failed conversion stops the whole walk. The top-level out is only assigned after
      // success, so it keeps its old value.
      if (auto e = node.GetDouble(&d); !e.ok()) return e;
      *out = Value(d);
      return {};
    }
    case Kind::kString: *out = Value(node.string_value()); return {};
    case Kind::kArray: {
      Array arr;
      arr.reserve(node.items().size());
      for (const Node& item : node.items()) {
        Value v;
        if (auto e = FromNode(item, &v); !e.ok()) return e;
        arr.push_back(std::move(v));
      }
      *out = Value(std::move(arr));
      return {};
    }
    case Kind::kObject: {
      Object obj;
      for (const Member& m : node.members()) {
        Value v;
        if (auto e = FromNode(m.value, &v); !e.ok()) return e;
        // When keys repeat, the later member wins. std::map keeps the keys in ascending order
        // whatever the input order was.
        obj.insert_or_assign(m.key, std::move(v));
      }
      *out = Value(std::move(obj));
      return {};
    }
  }
  return {};
}

base::Error Value::Parse(std::string_view text, Value* out) {
  Node root;
  if (auto e = json::Parse(text, &root); !e.ok()) return e;
  return FromNode(root, out);
}

base::Error Value::Write(std::string* out) const {
  switch (v_.index()) {
    case 0: out->append("null"); return {};
    case 1: WriteBool(out, as_bool()); return {};
    // Only a number can fail. An error from a nested element is returned at once, which leaves out
    // holding partly written text.
    case 2: return WriteDouble(out, as_number());
    case 3: WriteString(out, as_string()); return {};
    case 4: {
      out->push_back('[');
      bool first = true;
      for (const Value& v : as_array()) {
        if (!first) out->push_back(',');
        first = false;
        if (auto e = v.Write(out); !e.ok()) return e;
      }
      out->push_back(']');
      return {};
    }
    // The default case covers index 5, the object, so every alternative returns inside the switch.
    default: {
      out->push_back('{');
      bool first = true;
      for (const auto& [k, v] : as_object()) {
        if (!first) out->push_back(',');
        first = false;
        WriteString(out, k);
        out->push_back(':');
        if (auto e = v.Write(out); !e.ok()) return e;
      }
      out->push_back('}');
      return {};
    }
  }
}

}  // namespace json
