// Small compiled modules for the machine's tests, in the stored form that the linker takes, and the
// test program that links them after the runtime library.
//
// A test writes its procedures as host functions (each first answering its host-label table),
// lists their labels in label order with the rt/module_data.h helpers, and defines a Module and a
// Program at namespace scope (their data must not move), whose link functions are link_to<...>;
// rt::start then links them like any program. Each test executable is one process, so it starts
// the runtime once.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rt/host.h"
#include "rt/layout.h"
#include "rt/library_globals.h"
#include "rt/module_data.h"
#include "rt/processor.h"
#include "rt/value.h"
#include "runtime.h"

namespace rt {
inline void PrintTo(Word w, std::ostream* os) {
  *os << "word 0x" << std::hex << w.bits() << std::dec;
}
}  // namespace rt

namespace test_module {

// A global of a test program: its cell, its name string and its symbol record.
class Global {
 public:
  explicit Global(std::string_view name)
      : cell_(rt::module_data::unbound_cell(name)),
        record_(rt::module_data::symbol_record(&name_, &cell_)) {
    RT_CHECK(name.size() <= kMaxName, "a test global's name is too long");
    name_.header = rt::permanent_string_header(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
      name_.code_points[i] = static_cast<unsigned char>(name[i]);
    }
  }
  Global(const Global&) = delete;
  Global& operator=(const Global&) = delete;

  rt::GlobalCell& cell() { return cell_; }
  rt::SymbolRecord* record() { return &record_; }

 private:
  static constexpr std::size_t kMaxName = 30;
  struct NameString {
    std::uint64_t header;
    std::uint32_t code_points[kMaxName];
  };

  alignas(8) rt::GlobalCell cell_;
  alignas(8) NameString name_{};
  alignas(8) rt::SymbolRecord record_;
};

inline std::uint64_t no_op_hook() {
  return 0;
}

struct ModuleContents {
  const char* name;
  std::vector<rt::LabelEntry> labels;  // in label order, stored form
  std::vector<Global*> symbols;        // the symbol table; entry 0 is the module's supply name
  std::int64_t body_label;             // the module body procedure's entry label
  rt::ModuleHook init_hook = no_op_hook;
};

// One module: descriptor, tables and constants; label k is label(k) once linked.
class Module {
 public:
  explicit Module(ModuleContents contents)
      : labels_(std::move(contents.labels)),
        constants_(rt::module_data::module_constants(contents.body_label, rt::fixnum(0))),
        sub_table_(rt::module_data::sub_table_of(constants_)) {
    for (Global* g : contents.symbols) {
      symbol_table_.push_back(rt::module_data::address_of(g->record()));
    }
    descriptor_ = rt::module_data::module_descriptor({
        .name = contents.name,
        .symbol_table = symbol_table_,
        .label_pointer = &lp_,
        .label_table = labels_,
        .sub_table = sub_table_,
        .setup_hook = no_op_hook,
        .init_hook = contents.init_hook,
    });
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  rt::ModuleDescriptor* descriptor() { return &descriptor_; }
  rt::Word label(std::int64_t k) const { return rt::label_at(lp_, k); }

 private:
  std::vector<rt::LabelEntry> labels_;
  std::vector<std::uint64_t> symbol_table_;
  alignas(8) rt::module_data::ModuleConstants constants_;
  alignas(8) std::array<std::uint64_t, rt::module_data::kConstantCount> sub_table_;
  rt::Word lp_;
  alignas(8) rt::ModuleDescriptor descriptor_{};
};

// A link function that gives the descriptor of `object`, a Module or a Program at namespace scope.
template <auto& object>
void* link_to(rt::GlobalState* /*state*/) {
  return object.descriptor();
}

// The test program: its link descriptor lists the runtime library first, then the given rows; its
// symbol list holds the records of `globals`.
class Program {
 public:
  struct Row {
    rt::LinkFunction link;
    rt::Word flags;  // element 3 of the module's descriptor vector: fixnum 1 runs it at start-up
  };

  Program(const std::vector<Global*>& globals, const std::vector<Row>& rows) {
    for (std::size_t i = 0; i + 1 < globals.size(); ++i) {
      globals[i]->record()->first = rt::module_data::address_of(globals[i + 1]->record());
    }
    rows_.push_back(rt::module_data::linker_row(&___LNK_rtlib, rt::fixnum(rt::kRunAtStartup)));
    for (const Row& row : rows) rows_.push_back(rt::module_data::linker_row(row.link, row.flags));
    rows_.push_back(rt::module_data::kLinkerTableEnd);
    descriptor_ = rt::module_data::link_descriptor(
        "machine_tests", globals.empty() ? nullptr : globals.front()->record(), rows_.data());
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  rt::LinkDescriptor* descriptor() { return &descriptor_; }

 private:
  std::vector<rt::LinkerRow> rows_;
  alignas(8) rt::LinkDescriptor descriptor_{};
};

// An entry label's argument-count check, as compiled code makes it: false after leaving for the
// wrong-argument-count handler.
inline bool arguments_fit(rt::ProcessorState* ps, const rt::Registers& r, rt::Word entry,
                          std::int64_t parameters) {
  if (ps->nargs == parameters) return true;
  rt::leave_to_handler(ps, r, rt::Handler::kWrongArgCount, entry);
  return false;
}

// A stack poll: true after leaving for the stack-limit handler, which goes on at `resume`.
inline bool poll_leaves(rt::ProcessorState* ps, const rt::Registers& r, rt::Word resume) {
  if (!rt::stack_poll_trips(ps, r.fp)) return false;
  rt::leave_to_handler(ps, r, rt::Handler::kStackLimit, resume);
  return true;
}

// rt::call with the arguments of a table row.
inline rt::Outcome call_with(rt::Word procedure, const std::vector<rt::Word>& a) {
  switch (a.size()) {
    case 0:
      return rt::call(procedure, {});
    case 1:
      return rt::call(procedure, {a[0]});
    case 2:
      return rt::call(procedure, {a[0], a[1]});
    default:
      return rt::call(procedure, {a[0], a[1], a[2]});
  }
}

// Starts the runtime with the test program, once per process.
inline void start_once(rt::LinkFunction program_link, const rt::Settings& settings) {
  if (rt::started()) return;
  const auto failure = rt::start(program_link, settings);
  ASSERT_FALSE(failure.has_value()) << failure->message;
}

}  // namespace test_module
