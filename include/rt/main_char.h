// The start-up entry of a program built on the runtime. A program's main hands it the process:
//   int main(int argc, char** argv) { return ___main_char(argc, argv, &___LNK_prog__, nullptr); }
//
// It reads the argument vector up to its null entry (the count is not used) and keeps it for the
// runtime; reads the runtime's settings; sets up memory and console; links the runtime library and
// the program; runs the flagged modules' bodies, the program's last; and returns the process's
// exit status. The settings and the statuses, with the line on stderr that comes with each
// failure, are the README's ("Runtime settings", "Exit statuses"). Nothing of the runtime's own
// goes to stdout.
#pragma once

#include "rt/layout.h"

extern "C" int ___main_char(int argc, char** argv, rt::LinkFunction link, const char* script_line);
