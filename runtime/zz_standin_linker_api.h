// Temporary stand-in: the linker's interface as the kernel module uses it, until linker.h lands.
// The lead replaces this header by linker.h at merge.
#pragma once

#include <cstddef>
#include <span>

#include "rt/value.h"

namespace rt::linker {

// The registered descriptor vectors, in link order (the kernel module's first).
std::span<const Word> modules();
// How many of them belong to the runtime library.
std::size_t library_module_count();
// How many of the registered modules the kernel's body runs (from the first); start-up sets it.
std::size_t modules_to_run();

}  // namespace rt::linker
