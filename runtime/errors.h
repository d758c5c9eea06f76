// The runtime's errors: the one place where they are raised.
//
// A runtime error raised while compiled code runs (a wrong argument count, a non-procedure
// operator, a non-number operand, stack or heap overflow, a failed console write) is thrown as
// rt::Error. The trampoline lets it pass to whoever started the run: the start-up entry, which
// flushes the console, prints the message on stderr and ends with kExitSoftware, or the in-process
// call API, which hands it to its caller. The collector never raises: it reports to its caller,
// which raises once the collection is complete.
#pragma once

#include <stdexcept>
#include <string>

namespace rt {

enum class ErrorKind {
  kWrongArgCount,
  kNotProcedure,
  kWrongType,
  kStackOverflow,
  kHeapOverflow,
  kWriteError,
  kInternal,
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// Raises a runtime error with a one-line message (no trailing newline).
[[noreturn]] void raise_error(ErrorKind kind, const std::string& message);

// Ends the process for damage that no caller could recover from, such as a stack that the
// collector cannot walk: flushes the console, writes "<program>: internal error: <message>" on
// stderr and exits at once with kExitSoftware, running no exit handlers. It lives with the
// start-up entry (startup.cpp), which knows the program's name.
[[noreturn]] void fatal_internal_error(const std::string& message);

// Exit statuses of the start-up entry; when each is returned: the README, "Exit statuses".
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitSoftware = 70;
inline constexpr int kExitOsError = 71;

}  // namespace rt
