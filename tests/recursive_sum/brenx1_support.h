// What the brenx1 tests share: the runtime, started once per test process with the program's link
// function, and the module reached through its link descriptor.
//
// Start-up links the library and the module and calls the setup hooks; the environment then
// initialises the library's modules only, calls the module's init hook itself and runs the module
// body once, with the console captured, recording each state on the way. Tests that rebind a
// global restore it when they end (CellBinding), since the runtime is one per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// Procedures made for the tests, standing in for rebound globals or for the runtime's handlers.
// Each records what it is handed when entered (SpyCall) and then, in this order of choice:
//   - goes on at `go_on_at` with every register as it came (a handler label, HandlerSpy);
//   - tail-calls the procedure `tail_call`, with the arguments and R0 as they came;
//   - returns answer(R1, R2, call index) to R0.
// `on_call` runs before it leaves, with the call's index (for instance to ask for an interrupt).
struct SpyCall {
  std::int64_t nargs;
  const rt::Word* fp;
  rt::Word r0;  // the return point
  rt::Word r4;  // the procedure called
  rt::Word handler_label;
  const rt::GlobalCell* handler_global;
  std::vector<std::string> arguments;  // written forms of R1, R2, R3, as many as nargs
};
struct Spy {
  std::function<rt::Word(rt::Word, rt::Word, int)> answer;
  std::optional<rt::Word> tail_call;
  std::optional<rt::Word> go_on_at;
  std::function<void(rt::ProcessorState&, int)> on_call;
  std::vector<SpyCall> calls;

  // The arguments of each call, in order.
  std::vector<std::vector<std::string>> arguments() const;
};
inline constexpr int kSpyCount = 3;
// Spy i and the procedure that runs it. A procedure stays valid for the whole process; the spy's
// calls and settings are reset by reset_spies().
Spy& spy(int i);
rt::Word spy_procedure(int i);
void reset_spies();

// For on_call: asks for an interrupt (the stack trip limit raised above the stack top), so that
// the caller's next stack poll goes to the stack-limit handler.
void raise_interrupt(rt::ProcessorState& ps, int call);

// Puts spy i in front of one of the runtime's handler entries in the processor state, for the life
// of the object: compiled code that leaves for the handler enters the spy, which records what the
// handler is handed and goes on to the handler.
class HandlerSpy {
 public:
  HandlerSpy(rt::Handler handler, int i);
  ~HandlerSpy();
  HandlerSpy(const HandlerSpy&) = delete;
  HandlerSpy& operator=(const HandlerSpy&) = delete;

 private:
  rt::Handler handler_;
  rt::Word saved_;
};

// Sets an operator's value word and its primitive word to spy i for the life of the object, so
// that compiled code still takes the operator for its built-in procedure and runs its inline paths,
// but every fallback call enters the spy; the spy tail-calls the operator's own procedure.
class OperatorSpy {
 public:
  OperatorSpy(rt::GlobalCell& cell, int i);
  ~OperatorSpy();
  OperatorSpy(const OperatorSpy&) = delete;
  OperatorSpy& operator=(const OperatorSpy&) = delete;

 private:
  rt::GlobalCell& cell_;
  rt::GlobalCell saved_;
};

// A procedure of two parameters that calls, non-tail and from a frame of its own, the procedure in
// `callee`'s value word with its two arguments, and returns its result. Where the call returns,
// it notes the machine-stack position of its host function, in bytes below the trampoline's
// recorded position: a callee that nests host-function calls on the machine stack and returns
// from within them shows as a deeper position.
rt::Word caller_procedure(rt::GlobalCell& callee);
std::ptrdiff_t caller_depth_at_return();

// Fixnum answers for spies.
rt::Word fixnum_sum(rt::Word a, rt::Word b, int call);
rt::Word fixnum_difference(rt::Word a, rt::Word b, int call);
rt::Word fixnum_at_or_below(rt::Word a, rt::Word b, int call);

}  // namespace brenx1_test
