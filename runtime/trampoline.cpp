#include "trampoline.h"

#include "rt/host.h"

namespace rt::trampoline {
namespace {

// Thrown by ___unwind_c_stack_to_trampoline; caught only by run().
struct UnwindToTrampoline {};

bool running_now = false;

// Marks the trampoline as running for as long as it lives; the recorded machine-stack position
// does not outlive it.
class RunningScope {
 public:
  explicit RunningScope(ProcessorState& ps) : ps_(ps) { running_now = true; }
  ~RunningScope() {
    ps_.machine_stack_ref = nullptr;
    running_now = false;
  }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  ProcessorState& ps_;
};

}  // namespace

void run(ProcessorState& ps) {
  RT_CHECK(!running_now, "the trampoline does not nest");
  const RunningScope scope(ps);
  char anchor = 0;
  for (;;) {
    ps.machine_stack_ref = &anchor;
    try {
      while (ps.stop_reason == StopReason::kRunning) label_host(ps.pc)(&ps);
      return;
    } catch (const UnwindToTrampoline&) {
      // Every nested host-function call is gone; ps.pc holds the label to go on with.
    }
  }
}

bool running() {
  return running_now;
}

}  // namespace rt::trampoline

extern "C" void ___unwind_c_stack_to_trampoline() {
  throw rt::trampoline::UnwindToTrampoline{};
}
