// TEMPORARY STAND-IN: the machine's owner provides the real header; only what start-up calls is
// declared here.
//
// The machine: the runtime stack, the processor's registers and handlers, the trampoline.
#pragma once

#include "rt/processor.h"
#include "runtime.h"

namespace rt::machine {

// Sets up the runtime stack (within the `stack` setting), the registers (void) and the signal
// handling, before linking.
void initialize(ProcessorState& ps, const Settings& settings);
// Copies the runtime kernel's handler labels into ps.handlers, after linking.
void install_handlers(ProcessorState& ps);

}  // namespace rt::machine
