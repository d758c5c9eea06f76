// Host functions and the transfers of control between labels: what compiled modules are written
// against, beside the value words (value.h), the processor state (processor.h), frames (frame.h)
// and the module's data (module_data.h).
//
// The code of each block of labels is one host function. The runtime's trampoline calls the host
// function that the program counter's label names; a host function then
//   - answers a null program counter with the address of its host-label table (a null word, one
//     position per label of its block in label order, a null word), and changes nothing else;
//   - otherwise loads the registers it uses and continues at the program counter's label.
// A jump to a label of the same host function is a plain jump within it. Any other jump leaves:
// the program counter and the registers are written back, and the label's host function is called
// directly, nesting one call on the machine stack. When that nesting leaves a window of 2048 words
// around the position the trampoline recorded, ___unwind_c_stack_to_trampoline discards it and the
// trampoline restarts at the stored label; nothing is lost, since the state was written first.
// Handlers are labels of the runtime: a jump to a handler always leaves.
//
// The unwinding passes through the frames of every nested host function as a C++ exception, so
// compiled modules must carry unwind tables (the default for C++; never -fno-asynchronous-unwind-
// tables with -fno-exceptions).
//
// Positions in host-label tables are small integers, 1 for the first label of a block: a host
// function dispatches on them with a switch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rt/frame.h"
#include "rt/layout.h"
#include "rt/processor.h"
#include "rt/value.h"

extern "C" {
// Discards every host-function call nested since the runtime entered its trampoline and restarts
// the trampoline at the program counter's label. Never returns.
[[noreturn]] void ___unwind_c_stack_to_trampoline();
}

namespace rt {

// The registers that a host function keeps in locals between labels.
struct Registers {
  Word* fp;
  Word* hp;
  Word r0, r1, r2, r3, r4;

  static Registers load(const ProcessorState* ps) {
    return Registers{ps->fp, ps->hp, ps->r0, ps->r1, ps->r2, ps->r3, ps->r4};
  }
  void store(ProcessorState* ps) const {
    ps->fp = fp;
    ps->hp = hp;
    ps->r0 = r0;
    ps->r1 = r1;
    ps->r2 = r2;
    ps->r3 = r3;
    ps->r4 = r4;
  }
};

inline HostFunction label_host(Word label) {
  return label_entry(label)->host;
}
inline std::uint64_t label_position(Word label) {
  return label_entry(label)->host_label;
}

// A host function's answer to a null program counter.
inline void answer_host_label_table(ProcessorState* ps, const std::uint64_t* table) {
  ps->pc = Word::from_bits(reinterpret_cast<std::uintptr_t>(table));
}
inline bool asks_host_label_table(const ProcessorState* ps) {
  return ps->pc.bits() == 0;
}

// The machine-stack window: d, the signed distance in words from the trampoline's recorded
// position to a local of the running host function, (bytes) / 8 rounded toward zero and cut to 32
// bits, must lie in [-2048, 2047].
inline constexpr std::uint32_t kMachineStackWindow = 2048;
constexpr std::int32_t machine_stack_distance(std::intptr_t bytes) {
  // bytes / 8 by a shift (a division would be left to the processor where the compiler merges the
  // window checks of several transfers): a negative distance takes 7 more first.
  constexpr int kWordShift = 3;
  const std::intptr_t toward_zero =
      bytes < 0 ? bytes + ((std::intptr_t{1} << kWordShift) - 1) : bytes;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(toward_zero >> kWordShift));
}
constexpr bool machine_stack_distance_outside_window(std::int32_t d) {
  return static_cast<std::uint32_t>(d) + kMachineStackWindow > 2 * kMachineStackWindow - 1;
}
inline bool outside_machine_stack_window(const ProcessorState* ps, const void* local) {
  return machine_stack_distance_outside_window(
      machine_stack_distance(reinterpret_cast<std::intptr_t>(local) -
                             reinterpret_cast<std::intptr_t>(ps->machine_stack_ref)));
}
static_assert(!machine_stack_distance_outside_window(-2048));
static_assert(!machine_stack_distance_outside_window(2047));
static_assert(machine_stack_distance_outside_window(-2049));
static_assert(machine_stack_distance_outside_window(2048));
static_assert(machine_stack_distance(-16391) == -2048 && machine_stack_distance(-16392) == -2049);

// Leave for `label` with the processor state complete (the running host function holds no
// register in a local that differs from it): program counter, window check, the label's host
// function. The caller returns at once afterwards: `return leave_with_state(...);`.
[[gnu::always_inline]] inline void leave_with_state(ProcessorState* ps, Word label) {
  ps->pc = label;
  // The stack pointer stands for the running host function's locals, which lie just above it:
  // unlike the address of a local it lets the compiler make the transfer a tail call, so that
  // nesting seldom grows at all, and unlike the frame address it needs no frame pointer.
  const void* stack_pointer;
  asm("mov %%rsp, %0" : "=r"(stack_pointer));
  if (outside_machine_stack_window(ps, stack_pointer)) [[unlikely]] {
    ___unwind_c_stack_to_trampoline();
  }
  label_host(label)(ps);
}
// Leave the running host function for `label`: write back, check the machine-stack window, call
// the label's host function. The caller returns at once afterwards: `return leave_to(...);`.
[[gnu::always_inline]] inline void leave_to(ProcessorState* ps, const Registers& regs, Word label) {
  regs.store(ps);
  leave_with_state(ps, label);
}
// Leave for one of the runtime's handlers, with the handler temporaries as they are.
[[gnu::always_inline]] inline void leave_to_handler(ProcessorState* ps, const Registers& regs,
                                                    Handler handler) {
  leave_to(ps, regs, ps->handler(handler));
}
// Leave for a handler that continues at, or reports, `label`: the resume label of a stack poll or
// a heap check, or the entry label whose argument count did not fit.
[[gnu::always_inline]] inline void leave_to_handler(ProcessorState* ps, const Registers& regs,
                                                    Handler handler, Word label) {
  ps->handler_label() = label;
  leave_to_handler(ps, regs, handler);
}
// Leave for the non-procedure handler: the global cell whose value is no procedure (in R4) is
// handed as the handler global.
[[gnu::always_inline]] inline void leave_for_not_procedure(ProcessorState* ps,
                                                           const Registers& regs,
                                                           GlobalCell& cell) {
  ps->set_handler_global(&cell);
  leave_to_handler(ps, regs, Handler::kNotProcedure);
}

// Room past the limits: the runtime keeps at least this many words (65,552 bytes) mapped and
// unused past the heap limit and below the stack limit, so that compiled code may write an object
// or push a frame first and test the limit afterwards. A compiled module keeps what it allocates
// or pushes between two tests within this room.
inline constexpr std::size_t kRoomWords = 8194;

// Stack poll: trips when the trip limit lies above the frame pointer (unsigned; equal passes).
// The trip limit is read afresh from the processor state every time.
inline bool stack_poll_trips(const ProcessorState* ps, const Word* fp) {
  return reinterpret_cast<std::uintptr_t>(ps->stack_trip_limit.load(std::memory_order_relaxed)) >
         reinterpret_cast<std::uintptr_t>(fp);
}
// Heap check, made right after an allocation: trips when the heap pointer lies beyond the heap
// limit (unsigned; equal passes).
inline bool heap_check_trips(const ProcessorState* ps, const Word* hp) {
  return reinterpret_cast<std::uintptr_t>(hp) > reinterpret_cast<std::uintptr_t>(ps->heap_limit);
}

// Write a new flonum at the heap pointer and advance it; the caller makes the heap check after.
inline Word allocate_flonum_inline(Word*& hp, double d) {
  hp[0] = Word::from_bits(kFlonumHeader);
  hp[1] = Word::from_bits(std::bit_cast<std::uint64_t>(d));
  const Word ref = Word::reference_to(hp);
  hp += kFlonumWords;
  return ref;
}

// Fixnum operations on the tagged words, which keep their tags (rt/value.h says why that is
// exact). The overflowing operations return false, leaving `result` unspecified, so that a caller
// branches on the processor's overflow flag.
constexpr bool both_fixnums(Word a, Word b) {
  return ((a.bits() | b.bits()) & kTagMask) == 0;
}
[[nodiscard]] inline bool fixnum_add(Word a, Word b, Word& result) {
  std::int64_t sum;
  if (__builtin_add_overflow(a.signed_bits(), b.signed_bits(), &sum)) return false;
  result = Word::from_signed(sum);
  return true;
}
[[nodiscard]] inline bool fixnum_subtract(Word a, Word b, Word& result) {
  std::int64_t difference;
  if (__builtin_sub_overflow(a.signed_bits(), b.signed_bits(), &difference)) return false;
  result = Word::from_signed(difference);
  return true;
}
constexpr bool fixnum_at_most(Word a, Word b) {
  return a.signed_bits() <= b.signed_bits();
}

// An operator still holds its built-in procedure when its value word equals its primitive word.
inline bool holds_primitive(const GlobalCell& cell) {
  return cell.value == cell.primitive;
}

}  // namespace rt
