// The runtime library's modules of procedures (rtnumbers, rtio), laid out like compiled modules.
//
// Such a module is a table of procedures, its body first. Procedure p is named by symbol-table
// entry p (entry 0, the body's name, names the module) and is a block of its own, labels 2p and
// 2p + 1: a block head naming it by its symbol, then its entry label, the block's one label, held
// by a host function of its own. Its constants are the usual three (rt/module_data.h) and its body
// runs at start-up. The setup hook stores every procedure in its global's primitive word, the init
// hook stores the body in its global's value word and the body stores the other procedures in
// theirs, so once the library has run each global holds its primitive (value word == primitive
// word) until the program rebinds it.
//
// A library procedure runs entirely at its entry: it checks the argument count, computes with
// runtime code that may allocate (and so move objects and advance the heap pointer), and returns
// to R0 with the result in R1. It keeps no register in a local: the runtime code works on the
// processor state itself, which stays complete. Its return to R0 calls R0's host function with no
// machine-stack window check of its own: a library procedure is entered by the trampoline or by a
// transfer that made that check, and makes no transfer before it returns, so R0's code runs within
// one frame of that point, and checks again when it leaves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "rt/check.h"
#include "rt/host.h"
#include "rt/layout.h"
#include "rt/module_data.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace rt::library {

// One procedure of a library module.
struct Procedure {
  SymbolRecord* symbol;  // its name and the cell of its global, kept with the library's link data
  HostFunction host;     // its block's host function
  std::int64_t parameters;
};

// The module body is the first procedure.
inline constexpr std::size_t kBody = 0;

// A library module of N procedures, the body included. The runtime links it in place, once, at
// start-up, so it is a constinit object at namespace scope, in writable memory.
template <std::size_t N>
class Module {
 public:
  struct Contents {
    const char* name;
    std::array<Procedure, N> procedures;  // in table order, the body first
    ModuleHook setup_hook;                // calls setup()
    ModuleHook init_hook;                 // calls init()
  };

  constexpr explicit Module(const Contents& contents)
      : procedures_(contents.procedures),
        constants_(module_data::module_constants(entry_label_of(kBody), fixnum(kRunAtStartup))),
        labels_(label_table(contents.procedures)),
        descriptor_(module_data::module_descriptor({
            .name = contents.name,
            .symbol_table = symbol_table_,
            .label_pointer = &label_pointer_,
            .label_table = labels_,
            .sub_table = sub_table_,
            .setup_hook = contents.setup_hook,
            .init_hook = contents.init_hook,
        })) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The link function's work: fills in the tables of addresses and gives the descriptor.
  ModuleDescriptor* link() {
    std::array<SymbolRecord*, N> records{};
    for (std::size_t p = 0; p < N; ++p) records[p] = procedures_[p].symbol;
    module_data::fill_symbol_table(symbol_table_, records);
    sub_table_ = module_data::sub_table_of(constants_);
    return &descriptor_;
  }

  std::uint64_t setup() {
    for (std::size_t p = 0; p < N; ++p) cell(p).primitive = entry(p);
    return kHookSuccess;
  }
  std::uint64_t init() {
    cell(kBody).value = entry(kBody);
    return kHookSuccess;
  }

  // Procedure p, once the module is linked: the reference of its entry label.
  Word entry(std::size_t p) const { return label_at(label_pointer_, entry_label_of(p)); }

  // The host function of procedure p: answers the host-label table, or checks the argument count
  // (a wrong count goes to the runtime's handler with the entry label), computes the result with
  // `compute(*ps)` and returns it to R0.
  template <class Compute>
  void run(ProcessorState* ps, std::size_t p, Compute compute) const {
    if (module_data::answered_host_label_table<kLabelsPerBlock>(ps)) return;
    RT_CHECK(label_position(ps->pc) == kEntryPosition, "a label of another block");
    if (ps->nargs != procedures_[p].parameters) [[unlikely]] {
      return leave_to_handler(ps, Registers::load(ps), Handler::kWrongArgCount, entry(p));
    }
    // The procedure holds no register of its own: the processor state stays complete.
    ps->r1 = compute(*ps);
    ps->pc = ps->r0;
    return label_host(ps->pc)(ps);
  }

  // The body's host function: stores the other procedures in their globals' value words.
  void run_body(ProcessorState* ps) const {
    run(ps, kBody, [this](ProcessorState&) {
      for (std::size_t p = kBody + 1; p < N; ++p) cell(p).value = entry(p);
      return kVoid;
    });
  }

 private:
  // A block: its head, then its one label, the entry.
  static constexpr std::size_t kLabelsPerBlock = 1;
  static constexpr std::size_t kBlockEntries = 1 + kLabelsPerBlock;
  static constexpr std::uint64_t kEntryPosition = 1;

  GlobalCell& cell(std::size_t p) const { return *procedures_[p].symbol->cell; }

  static constexpr std::size_t head_of(std::size_t p) { return kBlockEntries * p; }
  static constexpr std::int64_t entry_label_of(std::size_t p) {
    return static_cast<std::int64_t>(head_of(p) + kEntryPosition);
  }
  static constexpr std::array<LabelEntry, kBlockEntries * N> label_table(
      const std::array<Procedure, N>& procedures) {
    std::array<LabelEntry, kBlockEntries * N> table{};
    for (std::size_t p = 0; p < N; ++p) {
      const auto symbol = static_cast<std::int32_t>(p);
      table[head_of(p)] = module_data::block_head(stored_symbol(symbol), kLabelsPerBlock);
      table[head_of(p) + kEntryPosition] = module_data::entry_label(
          procedures[p].host, static_cast<std::uint64_t>(procedures[p].parameters));
    }
    return table;
  }

  std::array<Procedure, N> procedures_;
  std::array<std::uint64_t, N> symbol_table_{};
  module_data::ModuleConstants constants_;
  std::array<std::uint64_t, module_data::kConstantCount> sub_table_{};
  std::array<LabelEntry, kBlockEntries * N> labels_;
  Word label_pointer_{};
  ModuleDescriptor descriptor_;
};

}  // namespace rt::library
