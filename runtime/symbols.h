// The runtime's symbols and its list of globals.
//
// At start-up the linker turns the symbol records of every link descriptor (the library's first)
// into symbols: each record's hash word gets its cell's primitive word (a record without a cell,
// the hash of its name), its cell is appended to the list of globals (in link order), its first
// word becomes the symbol header and its name word the name string's reference, and the symbol is
// entered in the symbol table under its hash. The table is a fixed array of buckets chained through
// the symbols' chain words; symbols are permanent, so the table never moves anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rt/layout.h"
#include "rt/value.h"

namespace rt::symbols {

// Turns one symbol record into a symbol and appends its cell to the list of globals.
void intern_record(SymbolRecord* record);
// The symbol with this name, or false when there is none.
Word find(std::string_view name);
// The symbol with this name: the one the table holds, or a new permanent one (without a global),
// interned.
Word symbol_named(std::u32string_view code_points);
// The cell of the global with this name, or null.
GlobalCell* find_global(std::string_view name);
// The first cell of the list of globals, and the last.
GlobalCell* first_global();
GlobalCell* last_global();
// The name of a symbol (a symbol reference).
std::string symbol_name(Word symbol);
// The name of the global whose cell this is, if it has a symbol.
std::optional<std::string> global_name(const GlobalCell* cell);
// A name for a procedure: its block's name when it has one, else the name of a global that
// holds it, else nothing.
std::optional<std::string> procedure_name(Word procedure);

}  // namespace rt::symbols
