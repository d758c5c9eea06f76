// The runtime library's link file: one link descriptor whose linker table brings in the
// library's modules (rtkernel, rtnumbers, rtio), each flagged to run at start-up, and whose symbol
// list holds the symbol records of all library globals. A program's linker table names
// ___LNK_rtlib (rt/library_globals.h) in its first row, so the library links and runs before the
// program. Module link functions may put these records in their modules' symbol tables.
#pragma once

#include "rt/layout.h"
#include "rt/library_globals.h"

extern "C" {
extern rt::SymbolRecord ___S_rtkernel_23_;
extern rt::SymbolRecord ___S__2b_;
extern rt::SymbolRecord ___S__2d_;
extern rt::SymbolRecord ___S__3c__3d_;
extern rt::SymbolRecord ___S_rtnumbers_23_;
extern rt::SymbolRecord ___S_newline;
extern rt::SymbolRecord ___S_write;
extern rt::SymbolRecord ___S_display;
extern rt::SymbolRecord ___S_rtio_23_;
}
