// A value or the error that kept it from being made, in one return value.
//
//   base::Result<Project> r = client.GetProject(ctx, id);
//   if (!r.ok()) return base::Error::Wrap("reading the project: %w", r.error());
//   Use(r->Name);
//
// A Result always holds exactly one of the two. Made from an empty Error
// (which means success and carries no value) it holds EmptyResultError()
// instead, so the caller still sees a failure rather than a missing value.
// Reading the value of a failed Result is a programming fault: the process
// stops with the error's text on stderr, as it would for a null dereference,
// only with a message that says what went wrong.
#pragma once

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace base {

// What a Result made from an empty Error holds.
const Error& EmptyResultError();  // "internal error: a result was made from an empty error"

namespace result_internal {
[[noreturn]] void DieOnValueOfError(const Error& err);
}  // namespace result_internal

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_reference_v<T>, "Result holds values; use a pointer for a reference");
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "an Error is already a result without a value");

 public:
  using value_type = T;

  // A value, or anything T is made from (so `return "text";` works for
  // Result<std::string>). Implicit, so a function returns its value plainly.
  template <class U = T>
    requires(std::constructible_from<T, U &&> && !std::same_as<std::remove_cvref_t<U>, Result> &&
             !std::same_as<std::remove_cvref_t<U>, Error>)
  // In place: for T = std::optional<X>, `return std::nullopt;` must hold an
  // empty X, not leave the Result with neither a value nor an error.
  explicit(!std::convertible_to<U&&, T>) Result(U&& value) : value_(std::in_place, std::forward<U>(value)) {}

  // A failure. Implicit, so a function returns its error plainly.
  Result(Error err) : error_(err.ok() ? EmptyResultError() : std::move(err)) {}

  bool ok() const { return value_.has_value(); }

  // The error; empty when ok().
  const Error& error() const& { return error_; }
  Error error() && { return std::move(error_); }

  const T& value() const& {
    if (!ok()) result_internal::DieOnValueOfError(error_);
    return *value_;
  }
  T& value() & {
    if (!ok()) result_internal::DieOnValueOfError(error_);
    return *value_;
  }
  T&& value() && {
    if (!ok()) result_internal::DieOnValueOfError(error_);
    return std::move(*value_);
  }

  // The value, or `fallback` when the Result failed.
  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return ok() ? std::move(*value_) : static_cast<T>(std::forward<U>(fallback));
  }

  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace base
