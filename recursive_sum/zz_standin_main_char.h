// Temporary stand-in: the declaration of the runtime's start-up entry, until the runtime's own
// header for it (main_char.h) exists. Replaced at merge.
#pragma once

#include "rt/layout.h"

// Runs the program whose link function is `link`: sets up the runtime, links and runs the modules,
// and returns the exit status. `script_line` may be null.
extern "C" int ___main_char(int argc, char** argv, rt::LinkFunction link, const char* script_line);
