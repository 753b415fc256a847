// The fixed wording of the JSON reader's errors, for fuzzcheck::AssertNoInputIn.
#pragma once

#include <string>

#include "base/json/node.h"
#include "fuzz/leak_check.h"

namespace fuzzcheck {

// Builds every error text the reader can give for each error kind, bare and with each detail
// phrase, one per line, so that windows of real messages can be matched against this fixed
// wording.
inline std::string JsonVocabulary() {
  std::string v;
  const json::ErrorKind kinds[] = {
      json::ErrorKind::kSyntax,     json::ErrorKind::kUnexpectedEnd, json::ErrorKind::kTrailingData,
      json::ErrorKind::kTooDeep,    json::ErrorKind::kControlChar,   json::ErrorKind::kBadEscape,
      json::ErrorKind::kBadNumber,  json::ErrorKind::kTypeMismatch,  json::ErrorKind::kOutOfRange,
      json::ErrorKind::kNotInteger, json::ErrorKind::kBadValue,      json::ErrorKind::kNotFinite};
  const json::Kind node_kinds[] = {json::Kind::kNull,   json::Kind::kBool,  json::Kind::kNumber,
                                   json::Kind::kString, json::Kind::kArray, json::Kind::kObject};
  const char* wants[] = {"string", "bool", "int64", "float64", "array", "object"};
  for (auto k : kinds) {
    // The ten-digit offset becomes ten zeros after DigitsAsZero, and those contain the zeroed
    // digits of any offset up to ten digits long.
    v += json::ParseError(k, 1234567890).Message();
    v += '\n';
    for (auto nk : node_kinds) {
      for (const char* w : wants) {
        // Each of the 6 node kinds is paired with each of the 6 wanted types, as in "string as
        // int64", giving 36 details per error kind.
        v += json::ParseError(k, 1234567890, std::string(json::KindName(nk)) + " as " + w).Message();
        v += '\n';
      }
    }
    for (const char* w : {"for int64", "for float64", "for RFC 3339 date-time"}) {
      v += json::ParseError(k, 1234567890, w).Message();
      v += '\n';
    }
  }
  // AssertNoInputIn expects the vocabulary to be zeroed already and zeroes only each window.
  return DigitsAsZero(v);
}

}  // namespace fuzzcheck
