/*
 * Throws runtime errors for callers to catch, whereas a failed internal check ends the process.
 */
#include "errors.h"

#include <cstdio>
#include <cstdlib>

#include "rt/check.h"

namespace rt {

void raise_error(ErrorKind kind, const std::string& message) {
  throw Error(kind, message);
}

void check_failed(const char* what, const char* file, int line) noexcept {
  std::fprintf(stderr, "internal check failed: %s (%s:%d)\n", what, file, line);
  // Nothing unwinds or flushes the console port, so its buffered output is lost.
  std::abort();
}

}  // namespace rt
