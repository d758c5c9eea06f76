// The linker: turns the static data of the program's modules and of the runtime library into
// linked, registered modules, once, at start-up.
//
// Linking has four stages, each in link order:
//  1. The walk. The program's link function gives a link descriptor; its linker table is walked
//     row by row, each row's link function called with the global state and its result written
//     into the row. A result that is a link descriptor has its own table walked first (depth
//     first), so link order is the order in which module descriptors turn up. The row's flags go
//     with the modules it brings in directly; a nested link descriptor's rows carry their own.
//  2. The symbol passes, over every link descriptor's symbol list, a descriptor's list after the
//     lists of the link descriptors its table brings in (so the library's come first): every
//     record's hash word takes its cell's primitive word (or, without a cell, its name's hash);
//     then every record becomes a symbol and its cell joins the list of globals.
//  3. The fix-up of each module descriptor: its version and record layout are checked, its
//     tables and constants resolved in place, its label table completed, its label pointer set.
//     The body words of a constant are resolved as stored references when its subtype's body
//     holds values (rt/value.h: vectors, permanent closures, ...); a constant of an unknown
//     subtype is refused. Flags bit 1 marks a fixed-up module, which a later fix-up leaves alone.
//  4. The registration of each module: its descriptor vector takes the row's flags (unless they
//     are false) and a foreign pointer to the descriptor, joins the runtime's vector of modules,
//     and the module's setup hook runs.
// Each stage first checks everything it reads and refuses a module before it writes anything of
// it, so a refused module stays as it was loaded. The linker keeps its own record of what it has
// done (the rows it rewrote, the descriptors it walked, the symbol lists it took, the modules it
// registered): linking again does nothing twice, and after a failure it goes on where it stopped.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "rt/layout.h"
#include "rt/value.h"

namespace rt::linker {

// Links everything that the program's link function brings in and that is not linked yet.
// Returns a one-line message saying what failed (naming the module or link descriptor), or
// nothing on success.
std::optional<std::string> link(LinkFunction program);

// Fixes up one module descriptor (stage 3). Returns the reason for a refusal, or nothing; a
// module that is fixed up already is left as it is and succeeds.
std::optional<std::string> fix_up(ModuleDescriptor& module);

// The descriptor vectors of the registered modules, in link order.
std::span<const Word> modules();
// How many of the leading modules are the runtime library's.
std::size_t library_module_count();
// The module descriptor that a descriptor vector's foreign pointer holds.
ModuleDescriptor& module_of(Word descriptor_vector);

// How many of the leading modules the runtime library's first module body is to have run when it
// returns: run_modules sets it before it calls that body, and the body reads it (and keeps its own
// count of the modules it has run, so that no module runs twice).
std::size_t modules_to_run();
void set_modules_to_run(std::size_t count);

// The script line of the last module in link order that has one, or null.
const char* script_line();

}  // namespace rt::linker
