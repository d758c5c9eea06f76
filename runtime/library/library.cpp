// The runtime library's link file. Its data has the form of a program's link file and is linked
// the same way, in place, once: the linker rewrites the rows and the symbol records.
#include "library/library.h"

#include "rt/layout.h"
#include "rt/library_globals.h"
#include "rt/module_data.h"
#include "rt/value.h"

extern "C" {
// The library's modules (kernel.cpp, numbers.cpp, io.cpp).
void* ___LNK_rtkernel(rt::GlobalState* state);
void* ___LNK_rtnumbers(rt::GlobalState* state);
void* ___LNK_rtio(rt::GlobalState* state);

// The cells of the module bodies, defined with their modules; the other library globals are the
// ones compiled code addresses (rt/library_globals.h).
extern rt::GlobalCell ___G_rtkernel_23_;
extern rt::GlobalCell ___G_rtnumbers_23_;
extern rt::GlobalCell ___G_rtio_23_;
}

namespace {

using rt::module_data::link_descriptor;
using rt::module_data::linker_row;
using rt::module_data::symbol_record;
// A symbol record, 8-byte aligned by its words.
using Record = rt::SymbolRecord;
static_assert(alignof(Record) == 8);

alignas(8) constinit auto name_rtkernel_23_ = rt::make_permanent_string("rtkernel#");
alignas(8) constinit auto name__2b_ = rt::make_permanent_string("+");
alignas(8) constinit auto name__2d_ = rt::make_permanent_string("-");
alignas(8) constinit auto name__3c__3d_ = rt::make_permanent_string("<=");
alignas(8) constinit auto name_rtnumbers_23_ = rt::make_permanent_string("rtnumbers#");
alignas(8) constinit auto name_newline = rt::make_permanent_string("newline");
alignas(8) constinit auto name_write = rt::make_permanent_string("write");
alignas(8) constinit auto name_display = rt::make_permanent_string("display");
alignas(8) constinit auto name_rtio_23_ = rt::make_permanent_string("rtio#");

constexpr rt::Word kRunAtStartupFlags = rt::fixnum(rt::kRunAtStartup);

// Rows in link order, ended by a null link word.
alignas(8) rt::LinkerRow library_linker_table[] = {
    linker_row(&___LNK_rtkernel, kRunAtStartupFlags),
    linker_row(&___LNK_rtnumbers, kRunAtStartupFlags),
    linker_row(&___LNK_rtio, kRunAtStartupFlags),
    rt::module_data::kLinkerTableEnd,
};

alignas(8) rt::LinkDescriptor library_link_descriptor = link_descriptor("rtlib", &___S_rtkernel_23_,
                                                                        library_linker_table);

}  // namespace

extern "C" {

// The symbol records, as stored: each names its name string, its cell and the next record.
Record ___S_rtkernel_23_ = symbol_record(&name_rtkernel_23_, &___G_rtkernel_23_, &___S__2b_);
Record ___S__2b_ = symbol_record(&name__2b_, &___G__2b_, &___S__2d_);
Record ___S__2d_ = symbol_record(&name__2d_, &___G__2d_, &___S__3c__3d_);
Record ___S__3c__3d_ = symbol_record(&name__3c__3d_, &___G__3c__3d_, &___S_rtnumbers_23_);
Record ___S_rtnumbers_23_ = symbol_record(&name_rtnumbers_23_, &___G_rtnumbers_23_, &___S_newline);
Record ___S_newline = symbol_record(&name_newline, &___G_newline, &___S_write);
Record ___S_write = symbol_record(&name_write, &___G_write, &___S_display);
Record ___S_display = symbol_record(&name_display, &___G_display, &___S_rtio_23_);
Record ___S_rtio_23_ = symbol_record(&name_rtio_23_, &___G_rtio_23_);

void* ___LNK_rtlib(rt::GlobalState* /*state*/) {
  return &library_link_descriptor;
}

}  // extern "C"
