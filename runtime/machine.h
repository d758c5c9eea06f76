// The machine: setting up the processor that compiled code runs on, and calling compiled code from
// C++ (rt::call and rt::bottom_return_point of runtime.h are implemented with it).
//
// initialize() runs before linking: R0-R4 and the five runtime words hold the void object, the
// argument count is 0, the program counter null, the runtime stack is mapped and empty
// (stack.h), and the SIGINT and SIGTERM handlers are installed (interrupts.h). install_handlers()
// runs after linking, once the kernel module's labels exist, and fills the fifteen handler
// entries with the kernel's handler labels.
//
// A call from C++ starts on an empty runtime stack with the bottom return point in R0 and runs the
// trampoline until that return point is reached; the stack is empty again afterwards, also after
// an error. Calls do not nest (trampoline.h).
#pragma once

#include "rt/processor.h"
#include "runtime.h"

namespace rt::machine {

// Raises an internal error when the stack cannot be mapped.
void initialize(ProcessorState& ps, const Settings& settings);
void install_handlers(ProcessorState& ps);

}  // namespace rt::machine
