// The processor state: the virtual registers and limits that the runtime and every host function
// share, and the global state that contains it.
//
// Compiled code uses the fields it names below, in their declared order; the runtime's own fields
// lie between them. Between two labels of one host function the registers may live in the host
// function's locals; at every transfer to a handler or to another host function the processor
// state is complete. The stack trip limit is the one field that changes under compiled code: the
// runtime raises it above the stack top (from a signal handler, too) to ask for an interrupt, so
// that even a poll on an empty stack trips, and compiled code reads it afresh at every stack poll.
//
// The sizes of these records are part of the module interface: a module descriptor carries them
// as its layout checks, and the runtime refuses a module built for other sizes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "rt/layout.h"
#include "rt/value.h"

namespace rt {

// The runtime's handler entries (labels of the runtime), by index.
enum class Handler : std::size_t {
  kInternal0 = 0,
  kInternal1 = 1,
  kStackLimit = 2,  // a stack poll found the trip limit above the frame pointer
  kHeapLimit = 3,   // a heap check found the heap pointer beyond the heap limit
  kInternal4 = 4,
  kNotProcedure = 5,   // a call through a global cell found no procedure in it
  kWrongArgCount = 6,  // an entry label found another argument count
  kCount = 15,
};

// Why the trampoline was left, or unwound.
enum class StopReason : std::uint64_t { kRunning = 0, kReturned = 1 };

struct ProcessorState {
  std::atomic<Word*> stack_trip_limit;  //  1: trips a poll when above the frame pointer
  Word* stack_limit;                    //  2: lowest address frames may take without more room
  Word* fp;                             //  3: frame pointer, lowest word in use
  Word* stack_top;                      //  4: upper end of the stack area
  Word* stack_base;                     //  5: lowest address of the stack area
  Word* heap_limit;                     //  6: highest heap pointer before the handler must run
  Word* hp;                             //  7: next free word of the allocation area
  Word r0;                              //  8: return point
  Word r1;                              //  9: first argument; the result
  Word r2;                              // 10: second argument
  Word r3;                              // 11: third argument; scratch
  Word r4;                              // 12: the procedure being called
  Word pc;                              // 13: the label to run next; 0: "host-label table?"
  std::int64_t nargs;                   // 14: argument count, a plain integer
  Word runtime_words[5];                // 15-19: the runtime's, void at set-up
  Word handlers[static_cast<std::size_t>(Handler::kCount)];  // 20-34
  Word temp[4];  // 35-38: 1st the handler label, 4th the handler global
  std::atomic<std::uint64_t> interrupts_pending;  // bit set of pending interrupts
  std::uint64_t interrupts_served;
  void* machine_stack_ref;  // machine-stack position recorded by the trampoline
  void* return_anchor;      // the trampoline's own record
  StopReason stop_reason;
  std::uint64_t reserved[67];  // the runtime's further fields

  Word handler(Handler h) const { return handlers[static_cast<std::size_t>(h)]; }
  // The label a handler is handed (the resume label or the entry label).
  Word& handler_label() { return temp[0]; }
  // The global cell of a failed procedure check: an address, not a tagged value.
  GlobalCell* handler_global() const { return reinterpret_cast<GlobalCell*>(temp[3].bits()); }
  void set_handler_global(GlobalCell* cell) {
    temp[3] = Word::from_bits(reinterpret_cast<std::uintptr_t>(cell));
  }
};
static_assert(std::atomic<Word*>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(offsetof(ProcessorState, stack_trip_limit) == 0 * 8);
static_assert(offsetof(ProcessorState, stack_limit) == 1 * 8);
static_assert(offsetof(ProcessorState, fp) == 2 * 8);
static_assert(offsetof(ProcessorState, stack_top) == 3 * 8);
static_assert(offsetof(ProcessorState, heap_limit) == 5 * 8);
static_assert(offsetof(ProcessorState, hp) == 6 * 8);
static_assert(offsetof(ProcessorState, r0) == 7 * 8);
static_assert(offsetof(ProcessorState, r4) == 11 * 8);
static_assert(offsetof(ProcessorState, pc) == 12 * 8);
static_assert(offsetof(ProcessorState, nargs) == 13 * 8);
static_assert(offsetof(ProcessorState, handlers) == 19 * 8);
static_assert(offsetof(ProcessorState, temp) == 34 * 8);
static_assert(offsetof(ProcessorState, machine_stack_ref) > offsetof(ProcessorState, temp));
static_assert(sizeof(ProcessorState) == 880);

// The virtual-machine state: the processor and the runtime's per-machine records.
struct VmState {
  ProcessorState processor;
  std::uint64_t reserved[45];
};
static_assert(sizeof(VmState) == 1240);

// The runtime's global state, handed to every link function.
struct GlobalState {
  VmState vm;
  std::uint64_t reserved[317];
};
static_assert(sizeof(GlobalState) == 3776);

// The layout checks that a module descriptor must carry, in order.
inline constexpr std::uint32_t kModuleLayoutChecks[4] = {
    sizeof(ModuleDescriptor), sizeof(GlobalState), sizeof(VmState), sizeof(ProcessorState)};
static_assert(kModuleLayoutChecks[0] == 224 && kModuleLayoutChecks[1] == 3776 &&
              kModuleLayoutChecks[2] == 1240 && kModuleLayoutChecks[3] == 880);

}  // namespace rt
