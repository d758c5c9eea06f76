// Helpers for writing a program's static data by hand (its link descriptors, module descriptors,
// tables and constants) in the form the compiler emits it; compiled modules and the runtime
// library's own modules write it the same way.
//
// A module's label table is written in its stored form: every host-label word is 0 (the linker
// fills it from the host function's host-label table), every entry label's fourth word is 0 (the
// linker stores the label's own reference there), and a block head names its block by a stored
// reference. A return point whose fourth word has bits 12-31 clear takes the module's next long
// descriptor instead. Module constants are permanent vectors whose elements stay stored
// references until the linker resolves them; in a stored reference, label numbers follow the
// sub-table constants. Most modules hold the same three constants: their descriptor vector, their
// supply vector (the module's name, symbol-table entry 0) and an empty vector (nothing required).
// Whatever holds no address as a plain word is built by constexpr functions, so it can be
// constant-initialised in writable memory. An address as a plain word is no constant: symbol
// records and linker rows take theirs at load time, the symbol and sub tables theirs at load time
// or in the link function, before the linker reads them. The helpers that write such words are
// constexpr function templates: never constant, but the compiler folds a call of one in the
// initialiser of a namespace-scope object into the object's data, as it folds a brace initialiser
// holding the same casts, so the object is still statically initialised (the loader's relocations
// fill in the addresses) and runs no initialiser of its own.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "rt/check.h"
#include "rt/host.h"
#include "rt/layout.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace rt::module_data {

// ---------------------------------------------------------------------------------------------
// Globals and the tables of addresses.

// A global's cell as a module stores it: unbound, the name's hash in the primitive word.
constexpr GlobalCell unbound_cell(std::string_view name) {
  return GlobalCell{.value = kUnbound, .primitive = name_hash(name), .next = nullptr};
}

// An object's (or a function's) address as a table word.
template <class Object>
constexpr std::uint64_t address_of(Object* object) {
  return reinterpret_cast<std::uintptr_t>(object);
}
static_assert(sizeof(std::uintptr_t) == sizeof(std::uint64_t));

// A symbol record as stored: its name string, its cell and the next record of its list (or none,
// whose word is 0 like every null pointer's; no test of the pointer, which a sanitizer build would
// leave to run time).
template <class NameString>
constexpr SymbolRecord symbol_record(const NameString* name, GlobalCell* cell,
                                     const SymbolRecord* next = nullptr) {
  return SymbolRecord{.first = address_of(next),
                      .name = address_of(name),
                      .hash = Word{},
                      .chain = Word{},
                      .cell = cell};
}

// The symbol table as the link function leaves it: the records' addresses, in entry order.
inline void fill_symbol_table(std::span<std::uint64_t> table,
                              std::span<SymbolRecord* const> records) {
  RT_CHECK(table.size() == records.size(), "a symbol table of another length");
  std::ranges::transform(records, table.begin(),
                         [](const SymbolRecord* record) { return address_of(record); });
}

// ---------------------------------------------------------------------------------------------
// Link descriptors.

// A linker-table row as stored: a link function and the flags of the modules it brings in. The
// function's address goes to the untyped link word through its table word, a conversion the
// compiler folds (a direct cast of the function pointer it would leave to run time).
template <class Link>
requires std::same_as<Link*, LinkFunction>
constexpr LinkerRow linker_row(Link* link, Word flags) {
  return LinkerRow{.link = reinterpret_cast<void*>(address_of(link)), .flags = flags};
}
// The row that ends a linker table.
inline constexpr LinkerRow kLinkerTableEnd = {.link = nullptr, .flags = Word{}};

// A link descriptor as stored: the first of its symbol records (or null), its linker table and no
// keywords.
constexpr LinkDescriptor link_descriptor(const char* name, SymbolRecord* symbol_list,
                                         LinkerRow* linker_table) {
  return LinkDescriptor{.version = kRuntimeVersion,
                        .kind = kKindLink,
                        .name = name,
                        .symbol_list = symbol_list,
                        .keyword_list = nullptr,
                        .linker_table = linker_table};
}

// ---------------------------------------------------------------------------------------------
// Label entries and host-label tables.

// The fourth word that stands for "the next long descriptor of the long-form table".
inline constexpr std::uint64_t kStoredLongForm = 0;

// A block head followed by `labels` labels, naming its block by `stored_name` (a stored symbol
// reference, or the false object for a block without a name).
constexpr LabelEntry block_head(std::uint64_t stored_name, std::uint64_t labels) {
  return LabelEntry{.host_label = stored_name,
                    .host = nullptr,
                    .header = permanent_vector_header(labels),
                    .info = kFalse.bits()};
}
// A procedure's entry label.
constexpr LabelEntry entry_label(HostFunction host, std::uint64_t parameters) {
  return LabelEntry{
      .host_label = 0, .host = host, .header = entry_label_header(parameters), .info = 0};
}
// A return point or resume label with its frame descriptor.
constexpr LabelEntry return_label(HostFunction host, std::uint64_t descriptor) {
  return LabelEntry{
      .host_label = 0, .host = host, .header = kReturnLabelHeader, .info = descriptor};
}

// A host function's host-label table for a block of `labels` labels: {0, 1, 2, ..., labels, 0}.
template <std::size_t labels>
constexpr std::array<std::uint64_t, labels + 2> host_label_table() {
  std::array<std::uint64_t, labels + 2> table{};
  for (std::size_t position = 1; position <= labels; ++position) table[position] = position;
  return table;
}
template <std::size_t labels>
inline constexpr std::array<std::uint64_t, labels + 2> kHostLabelTable = host_label_table<labels>();

// The first step of a host function of `labels` labels: true when the program counter asked for
// its host-label table, which is then the answer.
template <std::size_t labels>
bool answered_host_label_table(ProcessorState* ps) {
  if (!asks_host_label_table(ps)) return false;
  answer_host_label_table(ps, kHostLabelTable<labels>.data());
  return true;
}

// ---------------------------------------------------------------------------------------------
// Constants.

// A permanent vector constant: its header and its elements.
template <std::size_t N>
struct PermanentVector {
  std::uint64_t header = permanent_vector_header(N);
  std::array<std::uint64_t, N> elements{};
};
template <>
struct PermanentVector<0> {
  std::uint64_t header = permanent_vector_header(0);
};

// A module's descriptor vector as stored: its supply and requirement vectors and its body
// procedure as stored references, its default flags; element 5 is the linker's to fill.
constexpr PermanentVector<kDescriptorVectorLength> descriptor_vector(std::uint64_t supplies,
                                                                     std::uint64_t required,
                                                                     Word flags,
                                                                     std::uint64_t body) {
  PermanentVector<kDescriptorVectorLength> v;
  const auto at = [&v](DescriptorVectorElement e) -> std::uint64_t& {
    return v.elements[static_cast<std::size_t>(e)];
  };
  at(DescriptorVectorElement::kSupplies) = supplies;
  at(DescriptorVectorElement::kRequires) = required;
  at(DescriptorVectorElement::kReserved) = kEmptyList.bits();
  at(DescriptorVectorElement::kFlags) = flags.bits();
  at(DescriptorVectorElement::kBody) = body;
  at(DescriptorVectorElement::kDescriptor) = kFalse.bits();
  return v;
}

// The usual three constants, in sub-table order, and the symbol-table entry that names the module.
inline constexpr std::int32_t kDescriptorVectorConstant = 0;
inline constexpr std::int32_t kSupplyVectorConstant = 1;
inline constexpr std::int32_t kEmptyVectorConstant = 2;
inline constexpr std::uint32_t kConstantCount = 3;
inline constexpr std::int32_t kModuleNameSymbol = 0;

// The stored reference of label k in a module of `sub_count` sub-table constants.
constexpr std::uint64_t stored_label(std::int64_t k, std::uint32_t sub_count = kConstantCount) {
  return stored_constant(static_cast<std::int32_t>(sub_count + k));
}

struct ModuleConstants {
  PermanentVector<kDescriptorVectorLength> descriptor_vector;
  PermanentVector<1> supply_vector;
  PermanentVector<0> empty_vector;
};

// The constants of a module registered under its name symbol, requiring nothing, whose body
// procedure is the entry label `body_label`, with the default flags `flags`.
constexpr ModuleConstants module_constants(std::int64_t body_label, Word flags) {
  return ModuleConstants{
      .descriptor_vector =
          descriptor_vector(stored_constant(kSupplyVectorConstant),
                            stored_constant(kEmptyVectorConstant), flags, stored_label(body_label)),
      .supply_vector = {.elements = {stored_symbol(kModuleNameSymbol)}},
      .empty_vector = {},
  };
}

// Their sub table: the constants' addresses, which the linker turns into their references.
// (A template, like address_of, so that the compiler folds it into static data.)
template <class Constants = ModuleConstants>
constexpr std::array<std::uint64_t, kConstantCount> sub_table_of(const Constants& constants) {
  return {address_of(&constants.descriptor_vector), address_of(&constants.supply_vector),
          address_of(&constants.empty_vector)};
}

// ---------------------------------------------------------------------------------------------
// The module descriptor.

// The parts of a module descriptor that differ from module to module; the version, the kind and
// the layout checks are the runtime interface's, and the features left out here stay empty.
struct ModuleParts {
  const char* name;
  std::span<std::uint64_t> symbol_table = {};
  Word* label_pointer;
  std::span<LabelEntry> label_table;
  std::span<std::uint64_t> long_form_table = {};
  std::span<std::uint64_t> pair_table = {};  // kPairWords a pair
  std::span<std::uint64_t> sub_table;
  ModuleHook setup_hook = nullptr;
  ModuleHook init_hook = nullptr;
  const char* script_line = nullptr;
  std::uint64_t stored_descriptor_vector = stored_constant(kDescriptorVectorConstant);
};

// A module descriptor whose host labels are fetched from its host functions at link time.
constexpr ModuleDescriptor module_descriptor(const ModuleParts& parts) {
  RT_CHECK(parts.pair_table.size() % kPairWords == 0, "a pair table that ends inside a pair");
  const auto count = [](auto table) { return static_cast<std::uint32_t>(table.size()); };
  ModuleDescriptor d{};  // no global or keyword table; the zero words stay zero
  d.version = kRuntimeVersion;
  d.kind = kKindModule;
  std::ranges::copy(kModuleLayoutChecks, std::begin(d.check));
  d.name = parts.name;
  d.flags = kModuleFetchHostLabels;
  d.symbol_table = parts.symbol_table.data();
  d.symbol_count = count(parts.symbol_table);
  d.label_pointer = parts.label_pointer;
  d.label_table = parts.label_table.data();
  d.label_count = count(parts.label_table);
  d.long_form_table = parts.long_form_table.data();
  d.long_form_words = count(parts.long_form_table);
  d.pair_table = parts.pair_table.data();
  d.pair_count = static_cast<std::uint32_t>(parts.pair_table.size() / kPairWords);
  d.sub_table = parts.sub_table.data();
  d.sub_count = count(parts.sub_table);
  d.setup_hook = parts.setup_hook;
  d.init_hook = parts.init_hook;
  d.script_line = parts.script_line;
  d.descriptor_vector = Word::from_bits(parts.stored_descriptor_vector);
  return d;
}

}  // namespace rt::module_data
