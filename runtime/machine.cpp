/*
 * Puts the processor record into a state compiled code can start from, then carries single calls
 * from C++ through it. A call checks its preconditions, loads the registers, lets the trampoline
 * run until the stop reason changes, and reads the result from R1. Errors thrown by the checks or
 * by the run are caught here and handed back inside the Outcome.
 */
#include "machine.h"

#include <algorithm>
#include <cstddef>

#include "handlers.h"
#include "interrupts.h"
#include "library/kernel.h"
#include "stack.h"
#include "trampoline.h"

namespace rt {
namespace machine {

void initialize(ProcessorState& ps, const Settings& settings) {
  ps.r0 = ps.r1 = ps.r2 = ps.r3 = ps.r4 = kVoid;
  std::fill(std::begin(ps.runtime_words), std::end(ps.runtime_words), kVoid);
  // The handler entries hold void until install_handlers() has run, so compiled code must not run
  // before that.
  std::fill(std::begin(ps.handlers), std::end(ps.handlers), kVoid);
  std::fill(std::begin(ps.temp), std::end(ps.temp), Word{});
  ps.pc = Word{};
  ps.nargs = 0;
  ps.stop_reason = StopReason::kReturned;
  interrupts::install(ps);
  stack::initialize(ps, settings.max_stack_bytes);
}

void install_handlers(ProcessorState& ps) {
  // The enumerator's value is the entry's index, so the order of Handler fixes the layout of the
  // table.
  for (std::size_t h = 0; h < static_cast<std::size_t>(Handler::kCount); ++h) {
    ps.handlers[h] = kernel::handler_label(static_cast<Handler>(h));
  }
}

}  // namespace machine

namespace {

using handlers::kArgumentRegisters;

// An empty runtime stack, with the trip limit where no frame has moved it.
void empty_stack(ProcessorState& ps) {
  ps.fp = ps.stack_top;
  interrupts::restore_trip_limit(ps);
}

}  // namespace

Word bottom_return_point() {
  return kernel::bottom_return_point();
}

// Nothing allocates between taking the arguments and storing them in the registers, where the
// collector finds them, so they need no roots of their own.
Outcome call(Word procedure, std::initializer_list<Word> arguments) {
  try {
    // These checks come before any register or the stack is touched, so refusing a nested call
    // leaves the outer run's state as it was.
    if (trampoline::running()) handlers::raise_nested_trampoline();
    if (arguments.size() > kArgumentRegisters) handlers::raise_too_many_arguments(arguments.size());
    if (!procedure.is_procedure()) handlers::raise_not_procedure(procedure, nullptr);
  } catch (const Error& error) {
    return Outcome(error);
  }

  ProcessorState& ps = processor();
  // Unused argument registers get void: one argument a gives R1 = a, R2 = R3 = void and nargs 1.
  // The count check above keeps the copy within bounds.
  Word registers[kArgumentRegisters] = {kVoid, kVoid, kVoid};
  std::copy(arguments.begin(), arguments.end(), registers);
  empty_stack(ps);
  ps.r0 = bottom_return_point();
  ps.r1 = registers[0];
  ps.r2 = registers[1];
  ps.r3 = registers[2];
  ps.r4 = procedure;
  ps.nargs = static_cast<std::int64_t>(arguments.size());
  ps.pc = procedure.entry_label();
  ps.stop_reason = StopReason::kRunning;
  try {
    trampoline::run(ps);
  } catch (const Error& error) {
    ps.stop_reason = StopReason::kReturned;
    // An error can leave frames behind; resetting the frame pointer drops them, so the next call
    // starts clean.
    empty_stack(ps);
    return Outcome(error);
  }
  RT_CHECK(ps.fp == ps.stack_top, "compiled code returned with frames left on the stack");
  return Outcome(ps.r1);
}

}  // namespace rt
