// Diagnostics: errors and warnings with a summary, a detail and an optional
// attribute path. Appending drops an exact duplicate.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tfplugin/framework/path.h"

namespace framework {

enum class Severity { kError, kWarning };

struct Diagnostic {
  Severity severity = Severity::kError;
  std::string summary;
  std::string detail;
  std::optional<Path> path;

  bool operator==(const Diagnostic& o) const;
};

class Diagnostics {
 public:
  void Append(Diagnostic d);
  void Append(const Diagnostics& other);
  void AddError(std::string summary, std::string detail);
  void AddWarning(std::string summary, std::string detail);
  void AddAttributeError(const Path& p, std::string summary, std::string detail);
  void AddAttributeWarning(const Path& p, std::string summary, std::string detail);

  bool HasError() const;
  size_t ErrorsCount() const;
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  const std::vector<Diagnostic>& items() const { return items_; }
  std::vector<Diagnostic>::const_iterator begin() const { return items_.begin(); }
  std::vector<Diagnostic>::const_iterator end() const { return items_.end(); }
  // Direct access for code that rewrites diagnostics in place.
  std::vector<Diagnostic>& mutable_items() { return items_; }

 private:
  std::vector<Diagnostic> items_;
};

}  // namespace framework
