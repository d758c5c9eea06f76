// The static layout of the runtime library's own modules, which are built like compiled modules.
//
// Each library module has a module descriptor, a symbol table of symbol records (its body's name
// first, then the names of its procedures), three constants (its descriptor vector, its supply
// vector and an empty vector) and a label table. In the label table every procedure, the module
// body included, is a block of its own: a block head naming the procedure by its symbol, then
// its entry label, the block's one label, held by a host function of its own. The runtime links
// all of it in place, once, at start-up, so it lies in writable memory, 8-byte aligned.
//
// A library procedure runs entirely at its entry: it checks the argument count, computes with
// runtime code that may allocate (and so move objects and advance the heap pointer), and returns
// to R0 with the result in R1, reading the registers afresh from the processor state first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "rt/check.h"
#include "rt/host.h"
#include "rt/layout.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace rt::library {

// ---------------------------------------------------------------------------------------------
// Constants.

// A permanent vector constant: its elements are stored references until the runtime resolves them.
template <std::size_t N>
struct PermanentVector {
  std::uint64_t header;
  std::uint64_t elements[N];
};
struct EmptyPermanentVector {
  std::uint64_t header;
};

// The sub-table entries of every library module.
enum Constant : std::int32_t {
  kDescriptorVector = 0,
  kSupplyVector = 1,
  kEmptyVector = 2,
  kConstantCount = 3,
};

// The stored reference of label k: label numbers follow the sub-table constants.
constexpr std::uint64_t stored_label(std::int32_t label) {
  return stored_constant(kConstantCount + label);
}

// The symbol-table entry that names the module: its body's name.
inline constexpr std::int32_t kModuleNameSymbol = 0;

struct ModuleConstants {
  PermanentVector<kDescriptorVectorLength> descriptor_vector;
  PermanentVector<1> supply_vector;
  EmptyPermanentVector empty_vector;
};

// The constants of a module whose body's entry label is `body_entry`: it is registered under its
// name symbol, requires nothing and runs at start-up.
constexpr ModuleConstants module_constants(std::int32_t body_entry) {
  return {
      .descriptor_vector = {.header = permanent_vector_header(kDescriptorVectorLength),
                            .elements =
                                {
                                    stored_constant(kSupplyVector),  // supplies
                                    stored_constant(kEmptyVector),   // requires: nothing
                                    kEmptyList.bits(),               // reserved
                                    fixnum(kRunAtStartup).bits(),    // flags
                                    stored_label(body_entry),        // the module body
                                    kFalse.bits(),  // the descriptor, set by the runtime
                                }},
      .supply_vector = {.header = permanent_vector_header(1),
                        .elements = {stored_symbol(kModuleNameSymbol)}},
      .empty_vector = {.header = permanent_vector_header(0)},
  };
}

// The sub table: the constants' addresses, which the runtime turns into their references.
inline std::array<std::uint64_t, kConstantCount> sub_table_of(ModuleConstants& constants) {
  return {reinterpret_cast<std::uintptr_t>(&constants.descriptor_vector),
          reinterpret_cast<std::uintptr_t>(&constants.supply_vector),
          reinterpret_cast<std::uintptr_t>(&constants.empty_vector)};
}

// The symbol table as the link function leaves it: the records' addresses.
inline void fill_symbol_table(std::span<std::uint64_t> table,
                              std::span<SymbolRecord* const> records) {
  RT_CHECK(table.size() == records.size(), "a symbol table of another length");
  for (std::size_t i = 0; i < records.size(); ++i) {
    table[i] = reinterpret_cast<std::uintptr_t>(records[i]);
  }
}

// ---------------------------------------------------------------------------------------------
// Labels.

// Every block holds one label, the procedure's entry.
inline constexpr std::uint64_t kLabelsPerBlock = 1;
inline constexpr std::uint64_t kEntryPosition = 1;
inline constexpr std::uint64_t kOneLabelBlock[] = {0, kEntryPosition, 0};

constexpr LabelEntry block_head(std::int32_t name_symbol) {
  return {.host_label = stored_symbol(name_symbol),
          .host = nullptr,
          .header = permanent_vector_header(kLabelsPerBlock),
          .info = kFalse.bits()};
}
// Host label and fourth word are filled in by the runtime.
constexpr LabelEntry entry_label(HostFunction host, std::uint64_t parameters) {
  return {.host_label = 0, .host = host, .header = entry_label_header(parameters), .info = 0};
}

// ---------------------------------------------------------------------------------------------
// The module descriptor.

struct ModuleTables {
  const char* name;
  std::span<std::uint64_t> symbol_table;
  Word* label_pointer;
  std::span<LabelEntry> label_table;
  std::span<std::uint64_t> sub_table;
  ModuleHook setup_hook;
  ModuleHook init_hook;
};

constexpr ModuleDescriptor module_descriptor(const ModuleTables& tables) {
  return {
      .version = kRuntimeVersion,
      .kind = kKindModule,
      .check = {kModuleLayoutChecks[0], kModuleLayoutChecks[1], kModuleLayoutChecks[2],
                kModuleLayoutChecks[3]},
      .name = tables.name,
      .flags = kModuleFetchHostLabels,
      .zero0 = 0,
      .global_table = nullptr,
      .global_count = 0,
      .supplied_count = 0,
      .global_names = nullptr,
      .symbol_table = tables.symbol_table.data(),
      .symbol_count = static_cast<std::uint32_t>(tables.symbol_table.size()),
      .zero1 = 0,
      .symbol_names = nullptr,
      .keyword_table = nullptr,
      .keyword_count = 0,
      .zero2 = 0,
      .keyword_names = nullptr,
      .label_pointer = tables.label_pointer,
      .label_table = tables.label_table.data(),
      .label_count = static_cast<std::uint32_t>(tables.label_table.size()),
      .zero3 = 0,
      .long_form_table = nullptr,
      .long_form_words = 0,
      .zero4 = 0,
      .pair_table = nullptr,
      .pair_count = 0,
      .zero5 = 0,
      .sub_table = tables.sub_table.data(),
      .sub_count = static_cast<std::uint32_t>(tables.sub_table.size()),
      .zero6 = 0,
      .setup_hook = tables.setup_hook,
      .init_hook = tables.init_hook,
      .script_line = nullptr,
      .reserved = 0,
      .descriptor_vector = Word::from_bits(stored_constant(kDescriptorVector)),
  };
}

inline constexpr std::uint64_t kHookSuccess = 0;

// ---------------------------------------------------------------------------------------------
// Globals and procedures.

// A global that the module binds to one of its procedures.
struct Binding {
  GlobalCell* cell;
  std::int32_t entry;  // the procedure's entry label
};

// Stores each binding's procedure, label_at(label_pointer, entry), in the given word of its cell:
// the primitive word from the setup hook, the value word from the module body.
inline void bind(Word label_pointer, std::span<const Binding> bindings, Word GlobalCell::*word) {
  for (const Binding& binding : bindings) {
    binding.cell->*word = label_at(label_pointer, binding.entry);
  }
}

// Runs a procedure's host function: answers the host-label table, or checks the argument count
// (a wrong count goes to the runtime's handler with the entry label), computes the result with
// `compute(ps)` and returns it to R0.
template <class Compute>
void run_procedure(ProcessorState* ps, Word entry, std::int64_t parameters, Compute compute) {
  if (asks_host_label_table(ps)) return answer_host_label_table(ps, kOneLabelBlock);
  RT_CHECK(label_position(ps->pc) == kEntryPosition, "a label of another block");
  if (ps->nargs != parameters) {
    ps->handler_label() = entry;
    return leave_to_handler(ps, Registers::load(ps), Handler::kWrongArgCount);
  }
  const Word result = compute(*ps);
  Registers r = Registers::load(ps);
  r.r1 = result;
  return leave_to(ps, r, r.r0);
}

}  // namespace rt::library
