// Compiled by the base_discard_* tests: dropping an Error or a Result must be
// diagnosed, and an explicit (void) must be accepted.
#include "base/error.h"
#include "base/result.h"

base::Error Fails() { return base::Error::New("x"); }
base::Result<int> Counts() { return 1; }

void Caller() {
#if defined(DROP_ERROR)
  Fails();
#elif defined(DROP_RESULT)
  Counts();
#else
  (void)Fails();  // deliberately ignored
  (void)Counts();
#endif
}
