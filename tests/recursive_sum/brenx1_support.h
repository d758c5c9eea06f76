// What the brenx1 tests share: the runtime, started once per test process with the program's link
// function, and the module reached through its link descriptor.
//
// Start-up links the library and the module and calls the setup hooks; the environment then
// initialises the library's modules only, calls the module's init hook itself and runs the module
// body once, with the console captured, recording each state on the way. Tests that rebind a
// global restore it when they end (CellBinding), since the runtime is one per process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "print.h"
#include "rt/layout.h"
#include "rt/processor.h"
#include "rt/value.h"
#include "runtime.h"

namespace brenx1_test {

// The states recorded while the environment started the runtime and ran the module body.
struct Startup {
  rt::GlobalCell body_cell_after_setup;  // the cell of brenx1#, once start-up is done
  rt::GlobalCell body_cell_after_init;   // ... and after the module's init hook
  rt::Word some01_before_body;
  std::string body_output;
  rt::Outcome body_outcome;
};
const Startup& startup();

// The module descriptor: row 2 of the link descriptor's linker table, once linked.
rt::LinkDescriptor& link_descriptor();
rt::ModuleDescriptor& module_descriptor();
// Label k of the module.
rt::Word label(int k);

// The cell of a global; fails the test when there is none.
rt::GlobalCell& cell(const char* name);

// Runs `run` with the console captured; returns what it printed.
std::string captured_output(const std::function<void()>& run);

// A flonum that never moves, for arguments.
rt::Word permanent_flonum(double d);

// Sets a global's value for the life of the object, then puts the old value back.
class CellBinding {
 public:
  CellBinding(rt::GlobalCell& cell, rt::Word value) : cell_(cell), saved_(cell.value) {
    cell.value = value;
  }
  ~CellBinding() { cell_.value = saved_; }
  CellBinding(const CellBinding&) = delete;
  CellBinding& operator=(const CellBinding&) = delete;

 private:
  rt::GlobalCell& cell_;
  rt::Word saved_;
};

// Procedures of two parameters made for the tests, standing in for rebound operators. Each call
// records the written forms of its two arguments and returns answer(n, acc, call index). With
// raise_interrupt it asks for an interrupt (the stack trip limit raised to the stack top) just
// before it returns, so the caller's next stack poll goes to the stack-limit handler.
struct Spy {
  std::function<rt::Word(rt::Word, rt::Word, int)> answer;
  bool raise_interrupt = false;
  std::vector<std::pair<std::string, std::string>> calls;
};
inline constexpr int kSpyCount = 3;
// Spy i and the procedure that runs it. A procedure stays valid for the whole process; the spy's
// calls and settings are reset by reset_spies().
Spy& spy(int i);
rt::Word spy_procedure(int i);
void reset_spies();

// Fixnum answers for spies.
rt::Word fixnum_sum(rt::Word a, rt::Word b, int call);
rt::Word fixnum_difference(rt::Word a, rt::Word b, int call);
rt::Word fixnum_at_or_below(rt::Word a, rt::Word b, int call);

}  // namespace brenx1_test
