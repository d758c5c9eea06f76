// The labels of the runtime's kernel module ("rtkernel") that the machine hands out, valid once
// the module is linked (its label pointer set).
//
// The kernel holds the first library module body, which runs the flagged modules; the runtime's
// bottom return point, a return point of frame size 0 whose code stops the trampoline; and the
// fifteen handler labels, in the order of rt::Handler.
#pragma once

#include "rt/processor.h"
#include "rt/value.h"

namespace rt::kernel {

// Whether the kernel is linked as the first module, as the runtime needs: a program's linker
// table names the runtime library in its first row.
bool runs_first();

Word handler_label(Handler handler);
Word bottom_return_point();

}  // namespace rt::kernel
