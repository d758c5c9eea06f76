// The module brenx1: its global cells, its module descriptor, constants and label table, and the
// host functions of its three procedures, the module body brenx1# and the summations brenx1 and
// brenx1ab.
//
// Invariants of the module's code:
//  - Labels are numbered in table order from 0, and label k is ___lp + 32 k: the code and the
//    hooks form label references only that way. ___lp is 0 until the runtime has fixed the
//    module up; no label runs and no hook is called before.
//  - Each block of labels is one host function. Its dispatch switch takes a label's position in
//    the block (1 for the label after the block head) to the label's code. A jump to a label of
//    the running host function goes back to the switch; any other jump leaves it, with the
//    registers written back to the processor state.
//  - Slot j of a frame is the word entry_fp[-j], entry_fp being the frame pointer at the
//    procedure's entry. A label may be entered afresh from the runtime, so each label that needs
//    entry_fp finds it again from the frame pointer and the words pushed at that label.
//  - Global cells are read where they are used, never earlier: an operator's cell at each
//    application, a procedure's cell at each call. The inline operators run only while their
//    cells hold the runtime's built-in procedures.
#include <cstdint>

#include "brenx1_module.h"
#include "rt/check.h"
#include "rt/frame.h"
#include "rt/host.h"
#include "rt/layout.h"
#include "rt/library_globals.h"  // the runtime's globals that the module calls
#include "rt/module_data.h"
#include "rt/processor.h"
#include "rt/value.h"

// The host functions: one per block of labels.
extern "C" {
void ___H_brenx1_23_(rt::ProcessorState* ps);
void ___H_brenx1(rt::ProcessorState* ps);
void ___H_brenx1ab(rt::ProcessorState* ps);
}

// ---------------------------------------------------------------------------------------------
// The global cells of the module: unbound, the name's hash in the primitive word.
extern "C" {
constinit rt::GlobalCell ___G_some01 = rt::module_data::unbound_cell("some01");
constinit rt::GlobalCell ___G_brenx1ab = rt::module_data::unbound_cell("brenx1ab");
constinit rt::GlobalCell ___G_brenx1_23_ = rt::module_data::unbound_cell("brenx1#");
constinit rt::GlobalCell ___G_brenx1 = rt::module_data::unbound_cell("brenx1");
}

namespace {

using rt::module_data::block_head;
using rt::module_data::entry_label;
using rt::module_data::kHostLabelTable;
using rt::module_data::PermanentVector;
using rt::module_data::return_label;
using rt::module_data::stored_label;

// ---------------------------------------------------------------------------------------------
// Label numbers.
enum Label : int {
  // brenx1#, the module body (host function ___H_brenx1_23_).
  kBodyHead = 0,
  kBodyEntry = 1,
  kBodyFirstPoll = 2,      // resume label of the poll after the frame push; calls newline
  kBodyAfterNewline1 = 3,  // return points of the eight calls, each making the next call
  kBodyAfterBrenx1 = 4,
  kBodyAfterWrite = 5,
  kBodyAfterNewline2 = 6,
  kBodyAfterNewline3 = 7,
  kBodyAfterBrenx1ab = 8,
  kBodyAfterDisplay = 9,
  kBodyAfterNewline4 = 10,
  kBodyLastPoll = 11,  // resume label of the poll before the final tail call of newline

  // brenx1 (host function ___H_brenx1).
  kBrenx1Head = 12,
  kBrenx1Entry = 13,
  kBrenx1LeReturn = 14,     // generic <=, frame A
  kBrenx1SelfCall = 15,     // resume label of the poll before the self tail call
  kBrenx1PlusResume1 = 16,  // generic +, first site, frame B
  kBrenx1PlusReturn1 = 17,
  kBrenx1FlonumSum = 18,    // resume label of the heap check after the inline flonum sum
  kBrenx1PlusReturn2 = 19,  // generic +, second site, frame B
  kBrenx1PlusResume2 = 20,
  kBrenx1MinusResume = 21,  // generic -, frame A
  kBrenx1MinusReturn = 22,
  kBrenx1LeResume = 23,

  // brenx1ab (host function ___H_brenx1ab): brenx1's labels, and the base case's tail call of +.
  kBrenx1abHead = 24,
  kBrenx1abEntry = 25,
  kBrenx1abLeReturn = 26,
  kBrenx1abBaseCall = 27,  // resume label of the poll before the tail call of + 0 acc
  kBrenx1abSelfCall = 28,
  kBrenx1abPlusResume1 = 29,
  kBrenx1abPlusReturn1 = 30,
  kBrenx1abFlonumSum = 31,
  kBrenx1abPlusReturn2 = 32,
  kBrenx1abPlusResume2 = 33,
  kBrenx1abMinusResume = 34,
  kBrenx1abMinusReturn = 35,
  kBrenx1abLeResume = 36,

  kLabelCount = 37,
};

// The labels that follow each block head.
constexpr std::uint64_t kBodyBlockLabels = kBrenx1Head - kBodyHead - 1;
constexpr std::uint64_t kBrenx1BlockLabels = kBrenx1abHead - kBrenx1Head - 1;
constexpr std::uint64_t kBrenx1abBlockLabels = kLabelCount - kBrenx1abHead - 1;
static_assert(kBodyBlockLabels == 11 && kBrenx1BlockLabels == 11 && kBrenx1abBlockLabels == 12);

// A label that a block lacks: brenx1's block has no counterpart of brenx1ab's base-case call.
constexpr int kNoLabel = -1;
// The block head's position, word 0 of a host-label table: no label holds it.
constexpr std::uint64_t kHeadPosition = 0;

// A label's position in its host function's block: 1 for the label after the block head. Of
// kNoLabel, the head's position.
constexpr std::uint64_t position_of(int label) {
  if (label == kNoLabel) return kHeadPosition;
  const int head = label >= kBrenx1abHead ? kBrenx1abHead
                   : label >= kBrenx1Head ? kBrenx1Head
                                          : kBodyHead;
  return static_cast<std::uint64_t>(label - head);
}
static_assert(position_of(kBodyEntry) == 1 && position_of(kBrenx1Entry) == 1);
static_assert(position_of(kBrenx1abLeResume) == kBrenx1abBlockLabels);

// ---------------------------------------------------------------------------------------------
// Constants (sub-table entries): the usual three, the descriptor vector, the supply vector and the
// empty vector. Symbols (symbol-table entries). A label's stored reference follows the constants.
using rt::module_data::kConstantCount;
using rt::module_data::kDescriptorVectorConstant;
using rt::module_data::kEmptyVectorConstant;
using rt::module_data::kSupplyVectorConstant;
enum SymbolEntry : std::int32_t {
  kSymbolBrenx1 = rt::module_data::kModuleNameSymbol,  // the name the module is supplied under
  kSymbolBrenx1Body = 1,                               // the name of the module body's block
  kSymbolCount = 2,
};
static_assert(kDescriptorVectorConstant == 0 && kConstantCount == 3);
static_assert(rt::stored_constant(kSupplyVectorConstant) == 5);
static_assert(rt::stored_constant(kEmptyVectorConstant) == 9);
static_assert(stored_label(kBodyEntry) == 17);
static_assert(static_cast<std::int64_t>(rt::stored_symbol(kSymbolBrenx1Body)) == -5);

// Values the code uses.
constexpr rt::Word kZero = rt::fixnum(0);
constexpr rt::Word kOne = rt::fixnum(1);
constexpr rt::Word kSome01Initial = rt::fixnum(22);
constexpr rt::Word kBrenx1Count = rt::fixnum(10000);
constexpr rt::Word kBrenx1abCount = rt::fixnum(10);
// The module's default flags: run at start-up.
constexpr rt::Word kRunAtStartupFlags = rt::fixnum(rt::kRunAtStartup);
// What the module's hooks return.

// ---------------------------------------------------------------------------------------------
// Frames, all placed below the entry frame pointer.
//
// The body's frame: four words, slot 1 the runtime's return point.
constexpr std::int64_t kBodyFrameWords = 4;
constexpr std::uint64_t kBodySlotReturn = 1;
// The one-word temporary holding n - 1 from the moment it is known until the self tail call; the
// frame pointer stands below it while + runs.
constexpr std::int64_t kTemporaryWords = 1;
constexpr std::uint64_t kTemporarySlot = 1;
// Frame A (generic <= and -): the procedure's return point, n and acc. Frame B (generic +): the
// temporary, then the procedure's return point. Both take eight words, five slots in their
// return points' descriptors.
constexpr std::int64_t kCallFrameWords = 8;
constexpr std::uint64_t kCallFrameSlots = 5;
constexpr std::uint64_t kFrameASlotReturn = 1;
constexpr std::uint64_t kFrameASlotN = 2;
constexpr std::uint64_t kFrameASlotAcc = 3;
constexpr std::uint64_t kFrameBSlotReturn = 2;
static_assert(rt::frame_length(kCallFrameSlots) == kCallFrameWords);

// The frame descriptors of the return points and resume labels.
constexpr std::uint64_t kBodyCallFrame =
    rt::return_point_descriptor(1, kBodySlotReturn, rt::live_slots(1, 1));
constexpr std::uint64_t kFrameAReturn =
    rt::return_point_descriptor(kCallFrameSlots, kFrameASlotReturn, rt::live_slots(1, 3));
constexpr std::uint64_t kFrameBReturn =
    rt::return_point_descriptor(kCallFrameSlots, kFrameBSlotReturn, rt::live_slots(1, 2));
// At the body's first poll the return point is in the frame; at its last poll it is back in R0.
constexpr std::uint64_t kBodyFramePushed =
    rt::resume_descriptor(kBodyFrameWords, kBodySlotReturn, rt::live_slots(1, 1));
constexpr std::uint64_t kBodyFrameSpent = rt::resume_descriptor(kBodyFrameWords, 0, 0);
constexpr std::uint64_t kNothingPushed = rt::resume_descriptor(0, 0, 0);
constexpr std::uint64_t kTemporaryPushed =
    rt::resume_descriptor(kTemporaryWords, 0, rt::live_slots(1, 1));
constexpr std::uint64_t kFrameAPushed =
    rt::resume_descriptor(kCallFrameWords, kFrameASlotReturn, rt::live_slots(1, 3));
constexpr std::uint64_t kFrameBPushed =
    rt::resume_descriptor(kCallFrameWords, kFrameBSlotReturn, rt::live_slots(1, 2));
static_assert(kBodyCallFrame == 0x1005);
static_assert(kFrameAReturn == 0x7015);
static_assert(kFrameBReturn == 0x3095);
static_assert(kBodyFramePushed == 0x3F1012);
static_assert(kBodyFrameSpent == 0x3F0212);
static_assert(kNothingPushed == 0x3F002);
static_assert(kTemporaryPushed == 0x3F1206);
static_assert(kFrameAPushed == 0x3F07022);
static_assert(kFrameBPushed == 0x3F030A2);

// ---------------------------------------------------------------------------------------------
// The module's data.

// The symbol table: the record addresses from ___LNK_brenx1, then the symbols' references.
alignas(8) std::uint64_t ___symtbl[kSymbolCount] = {0, 0};

// The descriptor vector: what the runtime keeps of the module. It supplies the module's name,
// requires nothing, runs at start-up, and its body is the module body's entry label; its
// permanent elements are stored references until the runtime resolves them.
alignas(8) constinit PermanentVector<rt::kDescriptorVectorLength> descriptor_vector =
    rt::module_data::descriptor_vector(rt::stored_constant(kSupplyVectorConstant),
                                       rt::stored_constant(kEmptyVectorConstant),
                                       kRunAtStartupFlags, stored_label(kBodyEntry));
// The names under which the module is registered: the symbol brenx1.
alignas(8) constinit PermanentVector<1> supply_vector = {
    .elements = {rt::stored_symbol(kSymbolBrenx1)}};
alignas(8) constinit PermanentVector<0> empty_vector;
static_assert(rt::permanent_vector_header(0) == 0x6 && rt::permanent_vector_header(1) == 0x806);

// The sub table: the constants' addresses, then their references.
alignas(8) std::uint64_t ___subtbl[kConstantCount] = {
    rt::module_data::address_of(&descriptor_vector),
    rt::module_data::address_of(&supply_vector),
    rt::module_data::address_of(&empty_vector),
};

// The label pointer: the reference of label 0, stored by the runtime.
alignas(8) rt::Word ___lp;

constexpr rt::HostFunction kBodyHost = &___H_brenx1_23_;
constexpr rt::HostFunction kBrenx1Host = &___H_brenx1;
constexpr rt::HostFunction kBrenx1abHost = &___H_brenx1ab;

// The label table: block heads, entry labels, and the return points and resume labels, told apart
// by their frame descriptors. The runtime fills in the host labels from the host functions'
// host-label tables and each entry label's own reference; the other words stay as stored.
constinit rt::LabelEntry ___lbltbl[kLabelCount] = {
    // brenx1#: labels 0 to 11.
    block_head(rt::stored_symbol(kSymbolBrenx1Body), kBodyBlockLabels),  // kBodyHead
    entry_label(kBodyHost, 0),                                           // kBodyEntry
    return_label(kBodyHost, kBodyFramePushed),                           // kBodyFirstPoll
    return_label(kBodyHost, kBodyCallFrame),                             // kBodyAfterNewline1
    return_label(kBodyHost, kBodyCallFrame),                             // kBodyAfterBrenx1
    return_label(kBodyHost, kBodyCallFrame),                             // kBodyAfterWrite
    return_label(kBodyHost, kBodyCallFrame),                             // kBodyAfterNewline2
    return_label(kBodyHost, kBodyCallFrame),                             // kBodyAfterNewline3
    return_label(kBodyHost, kBodyCallFrame),                             // kBodyAfterBrenx1ab
    return_label(kBodyHost, kBodyCallFrame),                             // kBodyAfterDisplay
    return_label(kBodyHost, kBodyCallFrame),                             // kBodyAfterNewline4
    return_label(kBodyHost, kBodyFrameSpent),                            // kBodyLastPoll

    // brenx1: labels 12 to 23.
    block_head(rt::kFalse.bits(), kBrenx1BlockLabels),  // kBrenx1Head
    entry_label(kBrenx1Host, 2),                        // kBrenx1Entry
    return_label(kBrenx1Host, kFrameAReturn),           // kBrenx1LeReturn
    return_label(kBrenx1Host, kTemporaryPushed),        // kBrenx1SelfCall
    return_label(kBrenx1Host, kFrameBPushed),           // kBrenx1PlusResume1
    return_label(kBrenx1Host, kFrameBReturn),           // kBrenx1PlusReturn1
    return_label(kBrenx1Host, kTemporaryPushed),        // kBrenx1FlonumSum
    return_label(kBrenx1Host, kFrameBReturn),           // kBrenx1PlusReturn2
    return_label(kBrenx1Host, kFrameBPushed),           // kBrenx1PlusResume2
    return_label(kBrenx1Host, kFrameAPushed),           // kBrenx1MinusResume
    return_label(kBrenx1Host, kFrameAReturn),           // kBrenx1MinusReturn
    return_label(kBrenx1Host, kFrameAPushed),           // kBrenx1LeResume

    // brenx1ab: labels 24 to 36.
    block_head(rt::kFalse.bits(), kBrenx1abBlockLabels),  // kBrenx1abHead
    entry_label(kBrenx1abHost, 2),                        // kBrenx1abEntry
    return_label(kBrenx1abHost, kFrameAReturn),           // kBrenx1abLeReturn
    return_label(kBrenx1abHost, kNothingPushed),          // kBrenx1abBaseCall
    return_label(kBrenx1abHost, kTemporaryPushed),        // kBrenx1abSelfCall
    return_label(kBrenx1abHost, kFrameBPushed),           // kBrenx1abPlusResume1
    return_label(kBrenx1abHost, kFrameBReturn),           // kBrenx1abPlusReturn1
    return_label(kBrenx1abHost, kTemporaryPushed),        // kBrenx1abFlonumSum
    return_label(kBrenx1abHost, kFrameBReturn),           // kBrenx1abPlusReturn2
    return_label(kBrenx1abHost, kFrameBPushed),           // kBrenx1abPlusResume2
    return_label(kBrenx1abHost, kFrameAPushed),           // kBrenx1abMinusResume
    return_label(kBrenx1abHost, kFrameAReturn),           // kBrenx1abMinusReturn
    return_label(kBrenx1abHost, kFrameAPushed),           // kBrenx1abLeResume
};

// The hooks, called by the runtime through the module descriptor.
std::uint64_t ___setup_mod();
std::uint64_t ___init_mod();

// The module descriptor: no global or keyword table, no long-form or pair table; the host labels
// are fetched from the host functions; the descriptor vector is constant 0, the builder's default.
constinit rt::ModuleDescriptor ___module_descr = rt::module_data::module_descriptor({
    .name = "brenx1",
    .symbol_table = ___symtbl,
    .label_pointer = &___lp,
    .label_table = ___lbltbl,
    .sub_table = ___subtbl,
    .setup_hook = ___setup_mod,
    .init_hook = ___init_mod,
});

// The reference of label k.
rt::Word label(int k) {
  return rt::label_at(___lp, k);
}

// The body's global holds the body's entry label: as its primitive from setup, as its value
// from initialisation.
std::uint64_t ___setup_mod() {
  ___G_brenx1_23_.primitive = label(kBodyEntry);
  return rt::kHookSuccess;
}
std::uint64_t ___init_mod() {
  ___G_brenx1_23_.value = label(kBodyEntry);
  return rt::kHookSuccess;
}

// ---------------------------------------------------------------------------------------------
// Helpers of the host functions. None of them jumps: each leaves for a handler or computes.

// Leaving for a handler, which gets the label to continue at (or the procedure entered) in the
// handler label, or the cell that held no procedure in the handler global.
[[gnu::always_inline]] inline void leave_for_wrong_arg_count(rt::ProcessorState* ps,
                                                             const rt::Registers& r, int entry) {
  ps->handler_label() = label(entry);
  rt::leave_to_handler(ps, r, rt::Handler::kWrongArgCount);
}
[[gnu::always_inline]] inline void leave_for_stack_limit(rt::ProcessorState* ps,
                                                         const rt::Registers& r, int resume) {
  ps->handler_label() = label(resume);
  rt::leave_to_handler(ps, r, rt::Handler::kStackLimit);
}
[[gnu::always_inline]] inline void leave_for_heap_limit(rt::ProcessorState* ps,
                                                        const rt::Registers& r, int resume) {
  ps->handler_label() = label(resume);
  rt::leave_to_handler(ps, r, rt::Handler::kHeapLimit);
}
[[gnu::always_inline]] inline void leave_for_not_procedure(rt::ProcessorState* ps,
                                                           const rt::Registers& r,
                                                           rt::GlobalCell& cell) {
  ps->set_handler_global(&cell);
  rt::leave_to_handler(ps, r, rt::Handler::kNotProcedure);
}

// The inline operators on fixnum words, which keep their tags. A difference or sum that leaves
// the fixnum range is the false object, which no fixnum word equals.
bool at_or_below_zero(rt::Word n) {
  return n.signed_bits() <= kZero.signed_bits();
}
rt::Word fixnum_minus_one(rt::Word n) {
  std::int64_t difference;
  if (__builtin_sub_overflow(n.signed_bits(), kOne.signed_bits(), &difference)) return rt::kFalse;
  return rt::Word::from_signed(difference);
}
bool both_fixnums(rt::Word a, rt::Word b) {
  return ((a.bits() | b.bits()) & rt::kTagMask) == 0;
}
rt::Word fixnum_sum(rt::Word a, rt::Word b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a.signed_bits(), b.signed_bits(), &sum)) return rt::kFalse;
  return rt::Word::from_signed(sum);
}

// Slot j of a frame whose upper end is the entry frame pointer.
rt::Word& slot(rt::Word* entry_fp, std::uint64_t j) {
  return *rt::frame_slot(entry_fp, j);
}

// Frame A: the procedure's return point, n and acc, pushed for the generic <= and -, and read
// back at their return points, where the frame is popped.
[[gnu::always_inline]] inline void push_frame_a(rt::Registers& r, rt::Word* entry_fp) {
  slot(entry_fp, kFrameASlotReturn) = r.r0;
  slot(entry_fp, kFrameASlotN) = r.r1;
  slot(entry_fp, kFrameASlotAcc) = r.r2;
  r.fp = entry_fp - kCallFrameWords;
}
[[gnu::always_inline]] inline void pop_frame_a(rt::Registers& r, rt::Word* entry_fp) {
  r.r0 = slot(entry_fp, kFrameASlotReturn);
  r.r1 = slot(entry_fp, kFrameASlotN);
  r.r2 = slot(entry_fp, kFrameASlotAcc);
  r.fp = entry_fp;
}
// Frame B: the temporary in place, the procedure's return point in slot 2; popped back to the
// temporary.
[[gnu::always_inline]] inline void push_frame_b(rt::Registers& r, rt::Word* entry_fp) {
  slot(entry_fp, kFrameBSlotReturn) = r.r0;
  r.fp = entry_fp - kCallFrameWords;
}
[[gnu::always_inline]] inline void pop_frame_b(rt::Registers& r, rt::Word* entry_fp) {
  r.r0 = slot(entry_fp, kFrameBSlotReturn);
  r.fp = entry_fp - kTemporaryWords;
}

}  // namespace

// A jump to label L inside a host function, where `ps`, `r`, `target` and `kSelf` (the running
// host function) are in scope: a label of the running host function is reached through the
// dispatch switch, any other by leaving.
#define JUMP(L)                                \
  do {                                         \
    const rt::Word jump_label = (L);           \
    if (rt::label_host(jump_label) == kSelf) { \
      target = jump_label;                     \
      goto dispatch;                           \
    }                                          \
    return rt::leave_to(ps, r, jump_label);    \
  } while (false)

// A call of the procedure in `cell`, with R0, the argument count and the arguments set: the
// cell's value into R4, the procedure check, a jump to the procedure's entry label.
#define CALL_THROUGH(cell)                                                   \
  do {                                                                       \
    r.r4 = (cell).value;                                                     \
    if (!r.r4.is_procedure()) return leave_for_not_procedure(ps, r, (cell)); \
    JUMP(r.r4.entry_label());                                                \
  } while (false)

// ---------------------------------------------------------------------------------------------
// brenx1#, the module body: binds the globals, then with one frame pushed (slot 1: the runtime's
// return point) prints a line break, calls brenx1 with 10000 and 0, writes some01, prints two
// line breaks, displays what brenx1ab returns for 10 and 0, prints a line break, and ends with a
// tail call of newline once the frame is popped.
extern "C" void ___H_brenx1_23_(rt::ProcessorState* ps) {
  if (rt::asks_host_label_table(ps)) {
    return rt::answer_host_label_table(ps, kHostLabelTable<kBodyBlockLabels>.data());
  }

  constexpr rt::HostFunction kSelf = &___H_brenx1_23_;
  rt::Registers r = rt::Registers::load(ps);
  rt::Word target = ps->pc;
  rt::Word* entry_fp = r.fp;

dispatch:
  switch (rt::label_position(target)) {
    case position_of(kBodyEntry):
      goto entry;
    case position_of(kBodyFirstPoll):
      goto first_poll;
    case position_of(kBodyAfterNewline1):
      goto after_newline1;
    case position_of(kBodyAfterBrenx1):
      goto after_brenx1;
    case position_of(kBodyAfterWrite):
      goto after_write;
    case position_of(kBodyAfterNewline2):
      goto after_newline2;
    case position_of(kBodyAfterNewline3):
      goto after_newline3;
    case position_of(kBodyAfterBrenx1ab):
      goto after_brenx1ab;
    case position_of(kBodyAfterDisplay):
      goto after_display;
    case position_of(kBodyAfterNewline4):
      goto after_newline4;
    case position_of(kBodyLastPoll):
      goto last_poll;
    default:
      rt::check_failed("a label of another host function", __FILE__, __LINE__);
  }

entry:
  if (ps->nargs != 0) return leave_for_wrong_arg_count(ps, r, kBodyEntry);
  ___G_some01.value = kSome01Initial;
  ___G_brenx1.value = label(kBrenx1Entry);
  ___G_brenx1ab.value = label(kBrenx1abEntry);
  entry_fp = r.fp;
  slot(entry_fp, kBodySlotReturn) = r.r0;
  r.fp = entry_fp - kBodyFrameWords;
  if (rt::stack_poll_trips(ps, r.fp)) return leave_for_stack_limit(ps, r, kBodyFirstPoll);

first_poll:  // (newline)
  r.r0 = label(kBodyAfterNewline1);
  ps->nargs = 0;
  CALL_THROUGH(___G_newline);

after_newline1:  // (brenx1 10000 0)
  r.r0 = label(kBodyAfterBrenx1);
  ps->nargs = 2;
  r.r1 = kBrenx1Count;
  r.r2 = kZero;
  CALL_THROUGH(___G_brenx1);

after_brenx1:  // (write some01), some01 read only now
  r.r0 = label(kBodyAfterWrite);
  ps->nargs = 1;
  r.r1 = ___G_some01.value;
  CALL_THROUGH(___G_write);

after_write:  // (newline)
  r.r0 = label(kBodyAfterNewline2);
  ps->nargs = 0;
  CALL_THROUGH(___G_newline);

after_newline2:  // (newline)
  r.r0 = label(kBodyAfterNewline3);
  ps->nargs = 0;
  CALL_THROUGH(___G_newline);

after_newline3:  // (brenx1ab 10 0)
  r.r0 = label(kBodyAfterBrenx1ab);
  ps->nargs = 2;
  r.r1 = kBrenx1abCount;
  r.r2 = kZero;
  CALL_THROUGH(___G_brenx1ab);

after_brenx1ab:  // (display result), the result untouched in R1
  r.r0 = label(kBodyAfterDisplay);
  ps->nargs = 1;
  CALL_THROUGH(___G_display);

after_display:  // (newline)
  r.r0 = label(kBodyAfterNewline4);
  ps->nargs = 0;
  CALL_THROUGH(___G_newline);

after_newline4:  // the runtime's return point back to R0, then the poll before the tail call
  entry_fp = r.fp + kBodyFrameWords;
  r.r0 = slot(entry_fp, kBodySlotReturn);
  if (rt::stack_poll_trips(ps, r.fp)) return leave_for_stack_limit(ps, r, kBodyLastPoll);

last_poll:  // the frame popped, (newline) as a tail call
  r.fp = r.fp + kBodyFrameWords;
  ps->nargs = 0;
  CALL_THROUGH(___G_newline);
}

// ---------------------------------------------------------------------------------------------
// brenx1 and brenx1ab, the summations: p n acc, while n is above 0, is a tail call of p (through
// p's cell) with n - 1 and n + acc. The two run the same step over the same frames; one function
// template holds that code, and each summation's host function runs it with its shape.

namespace {

// What a summation does once n is at or below 0.
enum class BaseCase {
  kStoreInSome01,      // some01 := acc, the void object to the caller
  kReturnZeroPlusAcc,  // the result of (+ 0 acc), acc itself while + is the built-in one
};

// What sets a summation apart: the labels of its block, in block order; its base case; the cell
// its self tail call goes through; its host function and that function's host-label table.
struct SummationShape {
  int entry;
  int le_return;
  int base_call;  // the base case's tail call of +; kNoLabel where there is none
  int self_call;
  int plus_resume1;
  int plus_return1;
  int flonum_sum;
  int plus_return2;
  int plus_resume2;
  int minus_resume;
  int minus_return;
  int le_resume;
  BaseCase base_case;
  rt::GlobalCell& self_cell;
  rt::HostFunction host;
  std::uint64_t block_labels;  // the labels after the block head, for the host-label table
};

constexpr SummationShape kBrenx1Shape = {
    .entry = kBrenx1Entry,
    .le_return = kBrenx1LeReturn,
    .base_call = kNoLabel,
    .self_call = kBrenx1SelfCall,
    .plus_resume1 = kBrenx1PlusResume1,
    .plus_return1 = kBrenx1PlusReturn1,
    .flonum_sum = kBrenx1FlonumSum,
    .plus_return2 = kBrenx1PlusReturn2,
    .plus_resume2 = kBrenx1PlusResume2,
    .minus_resume = kBrenx1MinusResume,
    .minus_return = kBrenx1MinusReturn,
    .le_resume = kBrenx1LeResume,
    .base_case = BaseCase::kStoreInSome01,
    .self_cell = ___G_brenx1,
    .host = kBrenx1Host,
    .block_labels = kBrenx1BlockLabels,
};
constexpr SummationShape kBrenx1abShape = {
    .entry = kBrenx1abEntry,
    .le_return = kBrenx1abLeReturn,
    .base_call = kBrenx1abBaseCall,
    .self_call = kBrenx1abSelfCall,
    .plus_resume1 = kBrenx1abPlusResume1,
    .plus_return1 = kBrenx1abPlusReturn1,
    .flonum_sum = kBrenx1abFlonumSum,
    .plus_return2 = kBrenx1abPlusReturn2,
    .plus_resume2 = kBrenx1abPlusResume2,
    .minus_resume = kBrenx1abMinusResume,
    .minus_return = kBrenx1abMinusReturn,
    .le_resume = kBrenx1abLeResume,
    .base_case = BaseCase::kReturnZeroPlusAcc,
    .self_cell = ___G_brenx1ab,
    .host = kBrenx1abHost,
    .block_labels = kBrenx1abBlockLabels,
};

// The code of a summation's block, n in R1 and acc in R2 at its entry. It runs as the body of
// the shape's host function, which its labels name: that function is the running one for JUMP.
template <const SummationShape& S>
void summation_host(rt::ProcessorState* ps) {
  static_assert((S.base_call == kNoLabel) == (S.base_case == BaseCase::kStoreInSome01),
                "only the (+ 0 acc) base case has a label of its own");
  // A returned call, not module_data::answered_host_label_table: through that, GCC would lay out
  // the whole function, the loop included, otherwise.
  if (rt::asks_host_label_table(ps)) {
    return rt::answer_host_label_table(ps, kHostLabelTable<S.block_labels>.data());
  }

  constexpr rt::HostFunction kSelf = S.host;
  rt::Registers r = rt::Registers::load(ps);
  rt::Word target = ps->pc;
  rt::Word* entry_fp = r.fp;

dispatch:
  switch (rt::label_position(target)) {
    case position_of(S.entry):
      goto entry;
    case position_of(S.le_return):
      goto le_return;
    case position_of(S.base_call):  // the head's, which no label holds, where there is none
      goto base_call;
    case position_of(S.self_call):
      goto self_call;
    case position_of(S.plus_resume1):
      goto plus_resume1;
    case position_of(S.plus_return1):
      goto plus_return;
    case position_of(S.flonum_sum):
      goto flonum_sum;
    case position_of(S.plus_return2):
      goto plus_return;
    case position_of(S.plus_resume2):
      goto plus_resume2;
    case position_of(S.minus_resume):
      goto minus_resume;
    case position_of(S.minus_return):
      goto minus_return;
    case position_of(S.le_resume):
      goto le_resume;
    default:
      rt::check_failed("a label of another host function", __FILE__, __LINE__);
  }

entry:  // n in R1, acc in R2
  if (ps->nargs != 2) return leave_for_wrong_arg_count(ps, r, S.entry);
  entry_fp = r.fp;
  // (<= n 0)
  if (!rt::holds_primitive(___G__3c__3d_) || !r.r1.is_fixnum()) goto le_generic;
  if (at_or_below_zero(r.r1)) goto base_case;
  goto minus;

le_generic:
  push_frame_a(r, entry_fp);
  r.r2 = kZero;
  if (rt::stack_poll_trips(ps, r.fp)) return leave_for_stack_limit(ps, r, S.le_resume);
le_resume:
  r.r0 = label(S.le_return);
  ps->nargs = 2;
  CALL_THROUGH(___G__3c__3d_);

le_return:  // the answer of <= in R1
  entry_fp = r.fp + kCallFrameWords;
  r.r3 = r.r1;
  pop_frame_a(r, entry_fp);
  if (!r.r3.is_false()) goto base_case;

minus:  // (- n 1) into the temporary
  if (!rt::holds_primitive(___G__2d_) || !r.r1.is_fixnum()) goto minus_generic;
  r.r3 = fixnum_minus_one(r.r1);
  if (r.r3.is_false()) goto minus_generic;
  slot(entry_fp, kTemporarySlot) = r.r3;
  goto plus;

minus_generic:
  push_frame_a(r, entry_fp);
  r.r2 = kOne;
  if (rt::stack_poll_trips(ps, r.fp)) return leave_for_stack_limit(ps, r, S.minus_resume);
minus_resume:
  r.r0 = label(S.minus_return);
  ps->nargs = 2;
  CALL_THROUGH(___G__2d_);

minus_return:  // n - 1 in R1; frame A's slot 1 is read before the temporary takes its place
  entry_fp = r.fp + kCallFrameWords;
  r.r3 = r.r1;
  pop_frame_a(r, entry_fp);
  slot(entry_fp, kTemporarySlot) = r.r3;

plus:  // (+ n acc), the new acc into R2
  if (!rt::holds_primitive(___G__2b_)) goto plus_generic1;
  r.fp = entry_fp - kTemporaryWords;
  if (both_fixnums(r.r1, r.r2)) {
    r.r3 = fixnum_sum(r.r1, r.r2);
    if (r.r3.is_false()) goto plus_generic1;
    r.r2 = r.r3;
    goto self_call_poll;
  }
  if (!r.r2.is_flonum() || !r.r1.is_flonum()) goto plus_generic2;
  r.r1 = rt::allocate_flonum_inline(r.hp, r.r1.flonum_value() + r.r2.flonum_value());
  if (rt::heap_check_trips(ps, r.hp)) return leave_for_heap_limit(ps, r, S.flonum_sum);
flonum_sum:  // the new flonum in R1, the temporary pushed
  entry_fp = r.fp + kTemporaryWords;
  r.r2 = r.r1;
  goto self_call_poll;

plus_generic1:  // + rebound, or the fixnum sum overflowed
  push_frame_b(r, entry_fp);
  if (rt::stack_poll_trips(ps, r.fp)) return leave_for_stack_limit(ps, r, S.plus_resume1);
plus_resume1:
  r.r0 = label(S.plus_return1);
  ps->nargs = 2;
  CALL_THROUGH(___G__2b_);

plus_generic2:  // neither two fixnums nor two flonums
  push_frame_b(r, entry_fp);
  if (rt::stack_poll_trips(ps, r.fp)) return leave_for_stack_limit(ps, r, S.plus_resume2);
plus_resume2:
  r.r0 = label(S.plus_return2);
  ps->nargs = 2;
  CALL_THROUGH(___G__2b_);

plus_return:  // the sum in R1, from either site
  entry_fp = r.fp + kCallFrameWords;
  r.r2 = r.r1;
  pop_frame_b(r, entry_fp);

self_call_poll:  // the self tail call with n - 1 and the new acc, polled with the temporary pushed
  r.r1 = slot(entry_fp, kTemporarySlot);
  if (rt::stack_poll_trips(ps, r.fp)) return leave_for_stack_limit(ps, r, S.self_call);
self_call:
  r.fp = r.fp + kTemporaryWords;
  ps->nargs = 2;
  r.r4 = S.self_cell.value;
  if (!r.r4.is_procedure()) return leave_for_not_procedure(ps, r, S.self_cell);
  // While the cell holds this very procedure, its entry is this block's entry label: straight
  // there, without going through the dispatch.
  if (r.r4.entry_label() == label(S.entry)) goto entry;
  JUMP(r.r4.entry_label());

base_case:
  if constexpr (S.base_case == BaseCase::kStoreInSome01) {
    // some01 := acc, the void object to the caller
    ___G_some01.value = r.r2;
    r.r1 = rt::kVoid;
    JUMP(r.r0);
  } else {
    // (+ 0 acc): acc itself for a fixnum acc and the built-in +
    if (rt::holds_primitive(___G__2b_) && r.r2.is_fixnum()) {
      r.r1 = r.r2;
      JUMP(r.r0);
    }
    r.r1 = kZero;
    if (rt::stack_poll_trips(ps, r.fp)) return leave_for_stack_limit(ps, r, S.base_call);
  }
base_call:  // (+ 0 acc) as a tail call, R0 unchanged; only a (+ 0 acc) base case comes here
  ps->nargs = 2;
  CALL_THROUGH(___G__2b_);
}

}  // namespace

// brenx1 n acc: the summation; at its base case some01 := acc and the void object is returned.
extern "C" void ___H_brenx1(rt::ProcessorState* ps) {
  summation_host<kBrenx1Shape>(ps);
}

// brenx1ab n acc: the summation; its base case returns the result of (+ 0 acc).
extern "C" void ___H_brenx1ab(rt::ProcessorState* ps) {
  summation_host<kBrenx1abShape>(ps);
}

#undef CALL_THROUGH
#undef JUMP

// The module's link function: the records of the two symbols that the module's data names.
extern "C" void* ___LNK_brenx1(rt::GlobalState* /*gs*/) {
  ___symtbl[kSymbolBrenx1] = rt::module_data::address_of(&___S_brenx1);
  ___symtbl[kSymbolBrenx1Body] = rt::module_data::address_of(&___S_brenx1_23_);
  return &___module_descr;
}
