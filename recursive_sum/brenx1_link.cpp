// The link file of brenx1: the link descriptor through which the runtime finds its own library
// and then the module brenx1, and the symbol records of the module's globals with their names.
//
// The runtime rewrites the linker table's link words with the descriptors they return, and turns
// each symbol record into a symbol (its first word becomes the symbol header, its name word the
// name string's reference, its hash word the cell's primitive word), so all of it is writable.
#include "brenx1_module.h"
#include "rt/layout.h"
#include "rt/library_globals.h"
#include "rt/module_data.h"
#include "rt/value.h"

namespace {

using rt::module_data::link_descriptor;
using rt::module_data::linker_row;
using rt::module_data::symbol_record;

// The flags of a linker row: the module is initialised and run at start-up.
constexpr rt::Word kRunAtStartup = rt::fixnum(rt::kRunAtStartup);
static_assert(kRunAtStartup.bits() == 4);

// The names of the module's globals, as permanent strings.
alignas(8) constinit auto name_some01 = rt::make_permanent_string("some01");
alignas(8) constinit auto name_brenx1ab = rt::make_permanent_string("brenx1ab");
alignas(8) constinit auto name_brenx1_23_ = rt::make_permanent_string("brenx1#");
alignas(8) constinit auto name_brenx1 = rt::make_permanent_string("brenx1");

// The runtime library first, then the module; a null link word ends the table.
alignas(8) rt::LinkerRow ___linkertbl[] = {
    linker_row(&___LNK_rtlib, kRunAtStartup),
    linker_row(&___LNK_brenx1, kRunAtStartup),
    rt::module_data::kLinkerTableEnd,
};

alignas(8) rt::LinkDescriptor ___linkfile_descr = link_descriptor("brenx1_", &___S_some01,
                                                                  ___linkertbl);

}  // namespace

extern "C" {

// The symbol records, in list order: each names its name string, its cell and the next record.
alignas(8) rt::SymbolRecord ___S_some01 = symbol_record(&name_some01, &___G_some01, &___S_brenx1ab);
alignas(8) rt::SymbolRecord ___S_brenx1ab = symbol_record(&name_brenx1ab, &___G_brenx1ab,
                                                          &___S_brenx1_23_);
alignas(8) rt::SymbolRecord ___S_brenx1_23_ = symbol_record(&name_brenx1_23_, &___G_brenx1_23_,
                                                            &___S_brenx1);
alignas(8) rt::SymbolRecord ___S_brenx1 = symbol_record(&name_brenx1, &___G_brenx1);

void* ___LNK_brenx1__(rt::GlobalState* /*gs*/) {
  return &___linkfile_descr;
}

}  // extern "C"
