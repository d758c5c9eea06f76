// The runtime's in-process interface: start-up, running, calling compiled code from C++.
//
// The start-up entry ___main_char is built on these; tests and benchmarks use them directly.
// There is one runtime per process: its global state, processor and heap are process-wide, and
// linking rewrites the modules' static data in place, once.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "errors.h"
#include "rt/layout.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace rt {

// The runtime's settings, with their defaults (the README's "Runtime settings"; read by
// settings.h).
struct Settings {
  std::size_t max_heap_bytes = std::size_t{1} << 30;
  std::size_t max_stack_bytes = std::size_t{64} << 20;
  bool gc_stress = false;
};

// A failed start-up: the exit status and a one-line message.
struct StartupFailure {
  int status;
  std::string message;
};

// The outcome of running compiled code: its result or the error it raised, always exactly one of
// the two. Reading the one it does not hold throws std::bad_variant_access. A default Outcome
// holds the internal error "nothing has run", so that an outcome never assigned fails where it is
// read instead of passing for a result.
class Outcome {
 public:
  Outcome() : value_(Error(ErrorKind::kInternal, "nothing has run")) {}
  explicit Outcome(Word result) : value_(result) {}
  explicit Outcome(Error error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<Word>(value_); }
  Word result() const { return std::get<Word>(value_); }
  const Error& error() const { return std::get<Error>(value_); }

 private:
  std::variant<Word, Error> value_;
};

GlobalState& global_state();
ProcessorState& processor();

// Sets up memory and console, links the runtime library and the program of `program_link`, and
// calls every module's setup hook. Module bodies do not run yet. On failure nothing is left
// half-linked that a later call would trip over, and the failure is returned: status 64 for a
// size that no mapping can hold (as the settings parser refuses it), 71 when memory cannot be set
// up or linking fails.
std::optional<StartupFailure> start(LinkFunction program_link, const Settings& settings);
bool started();

// Initialises and runs the flagged modules in link order (the program's last, or, with
// library_only, only the library's), through the runtime library's first module body.
Outcome run_modules(bool library_only = false);

// Calls a procedure with up to three arguments, with the runtime's bottom frame and return
// point, and runs until it returns or raises. The runtime stack is empty before and after.
Outcome call(Word procedure, std::initializer_list<Word> arguments);

// Globals and symbols by name.
GlobalCell* global(std::string_view name);
Word symbol(std::string_view name);

// The runtime's bottom return point: a return point of frame size 0.
Word bottom_return_point();

// Ends the run: flushes the console and releases the heap. Returns false, with the error text,
// when the console's last flush fails.
bool finish(std::string* error);

}  // namespace rt
