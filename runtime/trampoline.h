// The trampoline: the loop that runs compiled code on the machine stack.
//
// run() records ps.machine_stack_ref, the address of one of its own locals, and then calls the
// host function of the label in ps.pc, again and again, until the runtime's bottom return point
// sets ps.stop_reason to kReturned. Host functions nest calls to one another on the machine stack
// (host.h); when the nesting leaves its window, ___unwind_c_stack_to_trampoline throws a private
// exception that only run() catches: every nested host-function call is discarded, the reference
// is recorded again at the same position, and the loop goes on at ps.pc, which the leaving host
// function stored first. An rt::Error raised by runtime code passes through run() to its caller.
//
// There is one trampoline at a time: run() does not nest (runtime code that compiled code calls
// must not run compiled code itself); running() tells whether it is running.
#pragma once

#include "rt/processor.h"

namespace rt::trampoline {

void run(ProcessorState& ps);
bool running();

}  // namespace rt::trampoline
