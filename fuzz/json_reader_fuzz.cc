// The JSON reader on any bytes: no crash, no hang, nesting never deeper than
// the limit, error texts free of input bytes, and a value that reads back
// the same after being written.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "fuzz/json_vocabulary.h"
#include "fuzz/leak_check.h"

namespace {

// A name given twice keeps only its later member: every name is listed
// once, and both lookups find a member by its own name.
void CheckMembers(const json::Node& n) {
  if (n.is_object()) {
    std::set<std::string_view> seen;
    for (const auto& m : n.members()) {
      if (!seen.insert(m.key).second) fuzzcheck::Fail("a name listed twice among the members");
      if (n.Find(m.key) != &m.value) fuzzcheck::Fail("exact lookup misses a member");
      if (n.FindFold(m.key) == nullptr) fuzzcheck::Fail("case-insensitive lookup misses a member");
    }
  }
  for (const auto& item : n.items()) CheckMembers(item);
  for (const auto& m : n.members()) CheckMembers(m.value);
}

int Depth(const json::Node& n) {
  int deepest = 0;
  for (const auto& item : n.items()) deepest = std::max(deepest, Depth(item));
  for (const auto& m : n.members()) deepest = std::max(deepest, Depth(m.value));
  return (n.is_array() || n.is_object()) ? deepest + 1 : deepest;
}

void CheckError(const base::Error& err, std::string_view input) {
  static const std::string vocabulary = fuzzcheck::JsonVocabulary();
  auto detail = err.As<json::ParseError>();
  if (!detail) fuzzcheck::Fail("a reader error without a json::ParseError");
  if (detail->offset() > input.size()) fuzzcheck::Fail("error offset beyond the input");
  fuzzcheck::AssertNoInputIn(err.Message(), input, vocabulary);
}

// Typed reads on every scalar: they may fail, but only with a reader error.
void ReadScalars(const json::Node& n, std::string_view input) {
  switch (n.kind()) {
    case json::Kind::kNumber: {
      int64_t i = 0;
      double d = 0;
      if (auto e = n.GetInt64(&i); !e.ok()) CheckError(e, input);
      if (auto e = n.GetDouble(&d); !e.ok()) CheckError(e, input);
      break;
    }
    case json::Kind::kString: {
      json::DateTime t;
      if (json::ParseDateTime(n.string_value(), &t).ok()) {
        std::string text;
        if (!json::FormatDateTime(t, &text).ok()) break;
        json::DateTime again;
        if (!json::ParseDateTime(text, &again).ok()) fuzzcheck::Fail("a written date-time does not read back");
      }
      json::Date d;
      if (json::ParseDate(n.string_value(), &d).ok()) {
        json::Date again;
        if (!json::ParseDate(json::DateText(d), &again).ok()) fuzzcheck::Fail("a written date does not read back");
      }
      break;
    }
    default: break;
  }
  for (const auto& item : n.items()) ReadScalars(item, input);
  for (const auto& m : n.members()) ReadScalars(m.value, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  json::Node root;
  if (auto err = json::Parse(input, &root); !err.ok()) {
    CheckError(err, input);
    return 0;
  }
  if (Depth(root) > json::kMaxDepth) fuzzcheck::Fail("nesting deeper than kMaxDepth was accepted");
  if (root.raw().size() > input.size()) fuzzcheck::Fail("raw text longer than the input");
  ReadScalars(root, input);
  CheckMembers(root);

  // Written and read again, a value must come out the same.
  json::Value value;
  if (auto err = json::Value::FromNode(root, &value); !err.ok()) {
    CheckError(err, input);
    return 0;
  }
  std::string written;
  if (!value.Write(&written).ok()) return 0;
  json::Value again;
  if (!json::Value::Parse(written, &again).ok()) fuzzcheck::Fail("written JSON does not read back");
  if (!(again == value)) fuzzcheck::Fail("written JSON reads back as another value");
  return 0;
}
