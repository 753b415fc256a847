/*
 * Keeps an ordered list of errors and warnings in which no two entries are equal. Each Add helper
 * builds a Diagnostic and passes it to Append, which compares it with every stored entry before
 * pushing it, so each add costs time linear in the list length.
 */
#include "tfplugin/framework/diagnostics.h"

namespace framework {

// The path counts toward equality. The same message on two attributes, or on one attribute and on
// the whole object, therefore keeps both entries.
bool Diagnostic::operator==(const Diagnostic& o) const {
  return severity == o.severity && summary == o.summary && detail == o.detail && path == o.path;
}

void Diagnostics::Append(Diagnostic d) {
  for (const auto& have : items_) {
    if (have == d) return;
  }
  items_.push_back(std::move(d));
}

// Merges entry by entry through the duplicate check, so two lists that share an entry keep one
// copy of it.
void Diagnostics::Append(const Diagnostics& other) {
  for (const auto& d : other.items_) Append(d);
}

void Diagnostics::AddError(std::string summary, std::string detail) {
  Append(Diagnostic{Severity::kError, std::move(summary), std::move(detail), std::nullopt});
}
void Diagnostics::AddWarning(std::string summary, std::string detail) {
  Append(Diagnostic{Severity::kWarning, std::move(summary), std::move(detail), std::nullopt});
}
void Diagnostics::AddAttributeError(const Path& p, std::string summary, std::string detail) {
  Append(Diagnostic{Severity::kError, std::move(summary), std::move(detail), p});
}
void Diagnostics::AddAttributeWarning(const Path& p, std::string summary, std::string detail) {
  Append(Diagnostic{Severity::kWarning, std::move(summary), std::move(detail), p});
}

bool Diagnostics::HasError() const {
  for (const auto& d : items_) {
    if (d.severity == Severity::kError) return true;
  }
  return false;
}

size_t Diagnostics::ErrorsCount() const {
  size_t n = 0;
  // The comparison adds as 0 or 1.
  for (const auto& d : items_) n += d.severity == Severity::kError;
  return n;
}

}  // namespace framework
