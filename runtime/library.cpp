// The runtime library's link file. Its data has the form of a program's link file and is linked
// the same way, in place, once: the linker rewrites the rows and the symbol records.
#include "library.h"

#include <cstdint>

#include "rt/value.h"

extern "C" {
// The library's modules (lib_kernel.cpp, lib_numbers.cpp, lib_io.cpp).
void* ___LNK_rtkernel(rt::GlobalState* state);
// A link function returns an untyped pointer because the results differ: a module gives its module
// descriptor, while ___LNK_rtlib below gives a link descriptor, marked as such by kKindLink.
void* ___LNK_rtnumbers(rt::GlobalState* state);
void* ___LNK_rtio(rt::GlobalState* state);

// The library's global cells, defined with their modules.
extern rt::GlobalCell ___G_rtkernel_23_;
// The encoded part of these names spells each special character as its hexadecimal code between
// underscores: _2b_ is +, _2d_ is -, and _3c__3d_ is < followed by =. The # that ends a module
// body's name becomes _23_.
extern rt::GlobalCell ___G__2b_;
extern rt::GlobalCell ___G__2d_;
extern rt::GlobalCell ___G__3c__3d_;
extern rt::GlobalCell ___G_rtnumbers_23_;
extern rt::GlobalCell ___G_newline;
extern rt::GlobalCell ___G_write;
extern rt::GlobalCell ___G_display;
extern rt::GlobalCell ___G_rtio_23_;
}

namespace {

// The records below store the addresses of these strings as integers, so the strings need static
// storage. The alignment keeps the low three bits of each address zero.
alignas(8) constinit auto name_rtkernel_23_ = rt::make_permanent_string("rtkernel#");
alignas(8) constinit auto name__2b_ = rt::make_permanent_string("+");
alignas(8) constinit auto name__2d_ = rt::make_permanent_string("-");
alignas(8) constinit auto name__3c__3d_ = rt::make_permanent_string("<=");
alignas(8) constinit auto name_rtnumbers_23_ = rt::make_permanent_string("rtnumbers#");
alignas(8) constinit auto name_newline = rt::make_permanent_string("newline");
alignas(8) constinit auto name_write = rt::make_permanent_string("write");
alignas(8) constinit auto name_display = rt::make_permanent_string("display");
alignas(8) constinit auto name_rtio_23_ = rt::make_permanent_string("rtio#");

// The flag is held as a fixnum because the kernel's start-up test takes a module's flags only if
// they are a fixnum, and then checks this bit.
constexpr rt::Word kRunAtStartupFlags = rt::fixnum(rt::kRunAtStartup);

// Rows in link order, ended by a null link word.
alignas(8) rt::LinkerRow library_linker_table[] = {
    {.link = reinterpret_cast<void*>(&___LNK_rtkernel), .flags = kRunAtStartupFlags},
    {.link = reinterpret_cast<void*>(&___LNK_rtnumbers), .flags = kRunAtStartupFlags},
    {.link = reinterpret_cast<void*>(&___LNK_rtio), .flags = kRunAtStartupFlags},
    {.link = nullptr, .flags = rt::Word{}},
};

// Not const, since linking writes into this data. The symbol list is given by its head alone; the
// other records are reached through their first fields, so a record left out of that chain is not
// found from here.
alignas(8) rt::LinkDescriptor library_link_descriptor = {
    .version = rt::kRuntimeVersion,
    .kind = rt::kKindLink,
    .name = "rtlib",
    .symbol_list = &___S_rtkernel_23_,
    .keyword_list = nullptr,
    .linker_table = library_linker_table,
};

}  // namespace

extern "C" {

// The symbol records, as stored: each names the next record, its name string and its cell.
alignas(8) rt::SymbolRecord ___S_rtkernel_23_ = {
    .first = reinterpret_cast<std::uint64_t>(&___S__2b_),
    .name = reinterpret_cast<std::uint64_t>(&name_rtkernel_23_),
    .hash = rt::Word{},
    .chain = rt::Word{},
    .cell = &___G_rtkernel_23_,
};
// The pointer-to-integer casts are not constant expressions, so a record cannot be constinit as
// the name strings are.
alignas(8) rt::SymbolRecord ___S__2b_ = {
    .first = reinterpret_cast<std::uint64_t>(&___S__2d_),
    .name = reinterpret_cast<std::uint64_t>(&name__2b_),
    .hash = rt::Word{},
    .chain = rt::Word{},
    .cell = &___G__2b_,
};
alignas(8) rt::SymbolRecord ___S__2d_ = {
    .first = reinterpret_cast<std::uint64_t>(&___S__3c__3d_),
    .name = reinterpret_cast<std::uint64_t>(&name__2d_),
    .hash = rt::Word{},
    .chain = rt::Word{},
    .cell = &___G__2d_,
};
alignas(8) rt::SymbolRecord ___S__3c__3d_ = {
    .first = reinterpret_cast<std::uint64_t>(&___S_rtnumbers_23_),
    .name = reinterpret_cast<std::uint64_t>(&name__3c__3d_),
    .hash = rt::Word{},
    .chain = rt::Word{},
    .cell = &___G__3c__3d_,
};
// The chain crosses here from the operators to the console procedures. To insert a record, point
// its first field at the old successor and the predecessor's first field at the new record.
alignas(8) rt::SymbolRecord ___S_rtnumbers_23_ = {
    .first = reinterpret_cast<std::uint64_t>(&___S_newline),
    .name = reinterpret_cast<std::uint64_t>(&name_rtnumbers_23_),
    .hash = rt::Word{},
    .chain = rt::Word{},
    .cell = &___G_rtnumbers_23_,
};
alignas(8) rt::SymbolRecord ___S_newline = {
    .first = reinterpret_cast<std::uint64_t>(&___S_write),
    .name = reinterpret_cast<std::uint64_t>(&name_newline),
    .hash = rt::Word{},
    .chain = rt::Word{},
    .cell = &___G_newline,
};
alignas(8) rt::SymbolRecord ___S_write = {
    .first = reinterpret_cast<std::uint64_t>(&___S_display),
    .name = reinterpret_cast<std::uint64_t>(&name_write),
    .hash = rt::Word{},
    .chain = rt::Word{},
    .cell = &___G_write,
};
alignas(8) rt::SymbolRecord ___S_display = {
    .first = reinterpret_cast<std::uint64_t>(&___S_rtio_23_),
    .name = reinterpret_cast<std::uint64_t>(&name_display),
    .hash = rt::Word{},
    .chain = rt::Word{},
    .cell = &___G_display,
};
// Zero in first ends the list that began at ___S_rtkernel_23_.
alignas(8) rt::SymbolRecord ___S_rtio_23_ = {
    .first = 0,
    .name = reinterpret_cast<std::uint64_t>(&name_rtio_23_),
    .hash = rt::Word{},
    .chain = rt::Word{},
    .cell = &___G_rtio_23_,
};

// Hands out the same static descriptor on each call, not a fresh copy, so changes made by linking
// remain visible to later callers.
void* ___LNK_rtlib(rt::GlobalState* /*state*/) {
  return &library_link_descriptor;
}

}  // extern "C"
