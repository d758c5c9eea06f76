// The runtime library's globals that compiled code addresses directly, and the library's link
// function.
//
// A program's link descriptor names ___LNK_rtlib in its first linker row, so the library links and
// runs before the program. Compiled code reads the cells of the operators and console procedures
// by name, at each application: while a cell holds its primitive (value word == primitive word)
// the code may run the operation inline, otherwise it calls the cell's procedure. The cells are
// defined with the library modules that bind them (rtnumbers, rtio); their symbol records are kept
// with the library's link descriptor.
#pragma once

#include "rt/layout.h"
#include "rt/processor.h"

extern "C" {

// The runtime library's link function.
void* ___LNK_rtlib(rt::GlobalState* gs);

// Module rtnumbers: the generic operators.
extern rt::GlobalCell ___G__2b_;      // +
extern rt::GlobalCell ___G__2d_;      // -
extern rt::GlobalCell ___G__3c__3d_;  // <=

// Module rtio: the console procedures.
extern rt::GlobalCell ___G_newline;
extern rt::GlobalCell ___G_write;
extern rt::GlobalCell ___G_display;

}  // extern "C"
