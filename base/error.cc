/*
 * Builds immutable error nodes linked by shared cause pointers. Message renders a node from its
 * detail, or from the text before the cause, the cause's rendered message and the text after it.
 * Is and As walk the cause pointers and compare node identity or detail type. The sentinels are
 * function-local statics, so every caller compares against the same node.
 */
#include "base/error.h"

namespace base {

Error Error::New(std::string text) {
  auto n = std::make_shared<Node>();
  n->before = std::move(text);
  return Error(std::move(n));
}

Error Error::FromDetail(std::shared_ptr<ErrorDetail> detail) {
  auto n = std::make_shared<Node>();
  n->detail = std::move(detail);
  return Error(std::move(n));
}

Error Error::Wrap(std::string_view format, const Error& cause) {
  auto n = std::make_shared<Node>();
  auto pos = format.find("%w");
  if (pos == std::string_view::npos) {
    // With no "%w" the cause goes at the end, after ": ".
    n->before = std::string(format) + ": ";
  } else {
    n->before = std::string(format.substr(0, pos));
    // Only the first "%w" becomes the cause slot; the two characters of the marker are skipped.
    n->after = std::string(format.substr(pos + 2));
  }
  n->has_cause_slot = true;
  // Wrapping an empty error leaves the cause null, and Message then prints "%!w(<nil>)" in the
  // slot.
  n->cause = cause.node_;
  return Error(std::move(n));
}

Error Error::WithCause(std::shared_ptr<ErrorDetail> detail, const Error& cause) {
  auto n = std::make_shared<Node>();
  n->detail = std::move(detail);
  n->cause = cause.node_;
  return Error(std::move(n));
}

std::string Error::Message() const {
  if (!node_) return "";
  // A detail replaces all text and the cause is not rendered, so WithCause's text is the detail's
  // alone.
  if (node_->detail) return node_->detail->Message();
  if (!node_->has_cause_slot) return node_->before;
  std::string out = node_->before;
  if (node_->cause) {
    out += Error(node_->cause).Message();
  } else {
    out += "%!w(<nil>)";
  }
  out += node_->after;
  return out;
}

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

bool Error::Is(const Error& target) const {
  // An empty target matches only an empty error.
  if (!target.node_) return node_ == nullptr;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

const Error& Cancelled() {
  // One node for the whole process, so Is(Cancelled()) compares against this identity.
  static const Error e = Error::New("context canceled");
  return e;
}

const Error& DeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}

}  // namespace base
