// The compiled module brenx1: the names that its module file, its link file and its entry share.
//
// The link file holds the link descriptor and the symbol records of the module's four globals;
// the module file holds the global cells, the module descriptor, the label table and the host
// functions. The records name the cells and the module's link function puts two of the records in
// its symbol table, so these objects have C linkage; everything else of the module is private to
// its file. All of it is static data in writable memory, 8-byte aligned, that the runtime links
// in place, once, at start-up.
#pragma once

#include "rt/layout.h"
#include "rt/processor.h"

extern "C" {

// The program's link function: the link descriptor, whose linker table names the runtime library
// and then the module.
void* ___LNK_brenx1__(rt::GlobalState* gs);
// The module's link function: fills the module's symbol table, returns the module descriptor.
void* ___LNK_brenx1(rt::GlobalState* gs);

// The module's globals: some01, brenx1ab, brenx1# (the module body) and brenx1.
extern rt::GlobalCell ___G_some01;
extern rt::GlobalCell ___G_brenx1ab;
extern rt::GlobalCell ___G_brenx1_23_;
extern rt::GlobalCell ___G_brenx1;

// Their symbol records, chained in this order from the link descriptor's symbol list.
extern rt::SymbolRecord ___S_some01;
extern rt::SymbolRecord ___S_brenx1ab;
extern rt::SymbolRecord ___S_brenx1_23_;
extern rt::SymbolRecord ___S_brenx1;

}  // extern "C"
