// The runtime's handlers, which compiled code enters through the handler entries of the processor
// state, and the messages of the errors they raise (through raise_error, errors.h).
//
// Each handler runs with the processor state complete, as the leaving host function wrote it.
// The stack-limit and heap-limit handlers are handed the resume label (ps.handler_label()): they
// store the handler words in the slots that its frame descriptor gives them (which words, in which
// slots: rt/frame.h), lower ps.fp over them, do their work (serve interrupts, give the stack room,
// collect), take R0-R4 back from the handler words, where the collector updates them, put ps.fp
// back and continue at the resume label. The argument count is not restored. The non-procedure
// handler is handed the global cell (ps.handler_global()) and calls its current value when that has
// become a procedure. The wrong-argument-count handler never resumes. Every other handler entry
// raises an internal error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rt/layout.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace rt::handlers {

// The registers that carry a call's last arguments, R1 to R3.
inline constexpr std::size_t kArgumentRegisters = 3;

// The handlers, each ending by a transfer to compiled code or by a raised error.
void stack_limit(ProcessorState& ps);
void heap_limit(ProcessorState& ps);
void not_procedure(ProcessorState& ps);
[[noreturn]] void wrong_argument_count(ProcessorState& ps);
[[noreturn]] void unexpected(ProcessorState& ps, std::size_t handler_index);

// Errors of the machine raised outside the handlers. `cell` may be null (a value not taken from a
// global).
[[noreturn]] void raise_not_procedure(Word value, const GlobalCell* cell);
[[noreturn]] void raise_module_init_failed(const char* module, std::uint64_t status);
[[noreturn]] void raise_too_many_arguments(std::size_t count);
[[noreturn]] void raise_nested_trampoline();

}  // namespace rt::handlers
