/*
 * Out-of-line parts of Result: the one shared error stored when a Result is built from an empty
 * Error, and the abort taken when a failed Result's value is read.
 */
#include "base/result.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace base {

const Error& EmptyResultError() {
  static const Error e = Error::New("internal error: a result was made from an empty error");
  return e;
}

namespace result_internal {

void DieOnValueOfError(const Error& err) {
  std::string text = "value of a failed result: " + err.Message() + "\n";
  std::fputs(text.c_str(), stderr);
  std::abort();
}

}  // namespace result_internal
}  // namespace base
