// The link file of brenx1: the link descriptor through which the runtime finds its own library
// and then the module brenx1, and the symbol records of the module's globals with their names.
//
// The runtime rewrites the linker table's link words with the descriptors they return, and turns
// each symbol record into a symbol (its first word becomes the symbol header, its name word the
// name string's reference, its hash word the cell's primitive word), so all of it is writable.
#include <cstdint>

#include "brenx1_module.h"
#include "rt/layout.h"
#include "rt/value.h"

// The runtime library's link function.
extern "C" void* ___LNK_rtlib(rt::GlobalState* gs);

namespace {

// The flags of a linker row: the module is initialised and run at start-up.
constexpr rt::Word kRunAtStartup = rt::fixnum(rt::kRunAtStartup);
static_assert(kRunAtStartup.bits() == 4);

// The names of the module's globals, as permanent strings.
alignas(8) auto name_some01 = rt::make_permanent_string("some01");
alignas(8) auto name_brenx1ab = rt::make_permanent_string("brenx1ab");
alignas(8) auto name_brenx1_23_ = rt::make_permanent_string("brenx1#");
alignas(8) auto name_brenx1 = rt::make_permanent_string("brenx1");

// The runtime library first, then the module; a null link word ends the table.
alignas(8) rt::LinkerRow ___linkertbl[] = {
    {.link = reinterpret_cast<void*>(&___LNK_rtlib), .flags = kRunAtStartup},
    {.link = reinterpret_cast<void*>(&___LNK_brenx1), .flags = kRunAtStartup},
    {.link = nullptr, .flags = rt::Word()},
};

alignas(8) rt::LinkDescriptor ___linkfile_descr = {
    .version = rt::kRuntimeVersion,
    .kind = rt::kKindLink,
    .name = "brenx1_",
    .symbol_list = &___S_some01,
    .keyword_list = nullptr,
    .linker_table = ___linkertbl,
};

}  // namespace

extern "C" {

// The symbol records, in list order: the next record, the name string, then two words that the
// runtime fills, and the global cell.
alignas(8) rt::SymbolRecord ___S_some01 = {
    .first = reinterpret_cast<std::uintptr_t>(&___S_brenx1ab),
    .name = reinterpret_cast<std::uintptr_t>(&name_some01),
    .hash = rt::Word(),
    .chain = rt::Word(),
    .cell = &___G_some01,
};
alignas(8) rt::SymbolRecord ___S_brenx1ab = {
    .first = reinterpret_cast<std::uintptr_t>(&___S_brenx1_23_),
    .name = reinterpret_cast<std::uintptr_t>(&name_brenx1ab),
    .hash = rt::Word(),
    .chain = rt::Word(),
    .cell = &___G_brenx1ab,
};
alignas(8) rt::SymbolRecord ___S_brenx1_23_ = {
    .first = reinterpret_cast<std::uintptr_t>(&___S_brenx1),
    .name = reinterpret_cast<std::uintptr_t>(&name_brenx1_23_),
    .hash = rt::Word(),
    .chain = rt::Word(),
    .cell = &___G_brenx1_23_,
};
alignas(8) rt::SymbolRecord ___S_brenx1 = {
    .first = 0,
    .name = reinterpret_cast<std::uintptr_t>(&name_brenx1),
    .hash = rt::Word(),
    .chain = rt::Word(),
    .cell = &___G_brenx1,
};

void* ___LNK_brenx1__(rt::GlobalState* /*gs*/) {
  return &___linkfile_descr;
}

}  // extern "C"
