// Errors as values: a message, an optional typed detail and an optional cause.
//
// An empty Error means success; test it with ok(). The class is [[nodiscard]]:
// a returned Error must be looked at, or dropped with an explicit (void) and a
// comment saying why ignoring it is right. Errors are compared by identity
// (Is) or by the type of a detail found along the cause chain (As), never by
// their text.
// Wrapping keeps the cause reachable: Wrap("the request to X failed: %w", err).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// A typed payload carried by an error. Its Message() is computed on demand, so
// a detail shared by reference (for example an API error that gets a hint
// after parsing) shows its current text through every error that holds it.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  virtual std::string Message() const = 0;
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // success

  // A new error with a fixed text (also the way to make a sentinel).
  static Error New(std::string text);
  // A new error whose text is the detail's Message().
  static Error FromDetail(std::shared_ptr<ErrorDetail> detail);
  // "format" contains "%w" once (or not at all, then ": " + cause is appended);
  // the cause's text replaces it and the cause stays reachable.
  static Error Wrap(std::string_view format, const Error& cause);
  // A new error with the detail, wrapping a cause (text = detail's message).
  static Error WithCause(std::shared_ptr<ErrorDetail> detail, const Error& cause);

  bool ok() const { return node_ == nullptr; }

  // The full text, causes included.
  std::string Message() const;

  // The directly wrapped error (empty when none).
  Error Cause() const;

  // True when this error or one of its causes is `target` (same identity).
  bool Is(const Error& target) const;

  // The first detail of type T along the chain, or null.
  template <class T>
  std::shared_ptr<T> As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (auto d = std::dynamic_pointer_cast<T>(n->detail)) return d;
    }
    return nullptr;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string before;  // text before the cause (or the whole text)
    std::string after;   // text after the cause
    std::shared_ptr<ErrorDetail> detail;
    std::shared_ptr<const Node> cause;
    bool has_cause_slot = false;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// Sentinels of the context package.
const Error& Cancelled();         // "context canceled"
const Error& DeadlineExceeded();  // "context deadline exceeded"

}  // namespace base
