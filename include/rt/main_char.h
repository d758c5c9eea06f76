// The start-up entry of a program built on the runtime. A program's main hands it the process:
//   int main(int argc, char** argv) { return ___main_char(argc, argv, &___LNK_prog__, nullptr); }
//
// It reads the argument vector up to its null entry (the count is not used) and keeps it for the
// runtime; takes the runtime's settings from BRENX_RT and a first argument beginning with "-:";
// sets up memory and console; links the runtime library and the program; runs the flagged
// modules' bodies, the program's last; and returns the exit status:
//   0   the program ran to its end and its output was written
//   64  a setting was refused
//   70  the argument vector could not be converted, the program raised an error that nothing
//       caught, or its output could not be written
//   71  the runtime's set-up failed, or a module was refused at linking or by its setup hook
// Every status other than 0 comes with exactly one line on stderr, "<program>: <what failed>".
// Nothing of the runtime's own goes to stdout.
#pragma once

#include "rt/layout.h"

extern "C" int ___main_char(int argc, char** argv, rt::LinkFunction link, const char* script_line);
