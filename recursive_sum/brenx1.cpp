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
//    the running host function stays within it; any other jump leaves it, with the registers
//    written back to the processor state. The module body keeps its registers in locals and its
//    code in one function; the summations keep R0 to R4 in the processor state and give each
//    label's code a function of its own.
//  - Slot j of a frame is the word entry_fp[-j], entry_fp being the frame pointer at the
//    procedure's entry. A label may be entered afresh from the runtime, so each label that needs
//    entry_fp finds it again from the frame pointer and the words pushed at that label.
//  - Global cells are read where they are used, never earlier: an operator's cell at each
//    application, a procedure's cell at each call. The inline operators run only while their
//    cells hold the runtime's built-in procedures.
#include <array>
#include <cstdint>
#include <type_traits>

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
// Labels. Each block is its head and then its labels, listed once, in block order, by the enum
// of the block: a label's position in its host function is 1 + its enumerator, and its number in
// the module is its block head's number plus that position.

// brenx1#, the module body (host function ___H_brenx1_23_).
enum class Body : std::uint64_t {
  kEntry,
  kFirstPoll,      // resume label of the poll after the frame push; calls newline
  kAfterNewline1,  // return points of the eight calls, each making the next call
  kAfterBrenx1,
  kAfterWrite,
  kAfterNewline2,
  kAfterNewline3,
  kAfterBrenx1ab,
  kAfterDisplay,
  kAfterNewline4,
  kLastPoll,  // resume label of the poll before the final tail call of newline
  kCount,
};

// brenx1 (host function ___H_brenx1) and brenx1ab (___H_brenx1ab): the same labels, but for the
// base case's tail call of +, which only brenx1ab has.
enum class Sum : std::uint64_t {
  kEntry,
  kLeReturn,     // generic <=, frame A
  kBaseCall,     // resume label of the poll before the tail call of + 0 acc (brenx1ab only)
  kSelfCall,     // resume label of the poll before the self tail call
  kPlusResume1,  // generic +, first site, frame B
  kPlusReturn1,
  kFlonumSum,    // resume label of the heap check after the inline flonum sum
  kPlusReturn2,  // generic +, second site, frame B
  kPlusResume2,
  kMinusResume,  // generic -, frame A
  kMinusReturn,
  kLeResume,
  kCount,
};

// The block head's position, word 0 of a host-label table: no label holds it.
constexpr std::uint64_t kHeadPosition = 0;

constexpr std::uint64_t position_of(Body l) {
  return 1 + static_cast<std::uint64_t>(l);
}
// In a block without the base case's call, the labels after it move up by one; that missing
// label takes the head's position, which no label holds.
constexpr std::uint64_t position_of(Sum l, bool has_base_call) {
  if (l == Sum::kBaseCall && !has_base_call) return kHeadPosition;
  const std::uint64_t index = static_cast<std::uint64_t>(l);
  return 1 + index - (has_base_call || l < Sum::kBaseCall ? 0 : 1);
}

// The labels after each block head, and the head numbers.
constexpr std::uint64_t sum_block_labels(bool has_base_call) {
  return static_cast<std::uint64_t>(Sum::kCount) - (has_base_call ? 0 : 1);
}
constexpr std::uint64_t kBodyBlockLabels = static_cast<std::uint64_t>(Body::kCount);
constexpr std::uint64_t kBrenx1BlockLabels = sum_block_labels(false);
constexpr std::uint64_t kBrenx1abBlockLabels = sum_block_labels(true);
constexpr int kBodyHead = 0;
constexpr int kBrenx1Head = kBodyHead + 1 + static_cast<int>(kBodyBlockLabels);
constexpr int kBrenx1abHead = kBrenx1Head + 1 + static_cast<int>(kBrenx1BlockLabels);
constexpr int kLabelCount = kBrenx1abHead + 1 + static_cast<int>(kBrenx1abBlockLabels);
static_assert(kBodyBlockLabels == 11 && kBrenx1BlockLabels == 11 && kBrenx1abBlockLabels == 12);
static_assert(kBrenx1Head == 12 && kBrenx1abHead == 24 && kLabelCount == 37);

constexpr int label_number(Body l) {
  return kBodyHead + static_cast<int>(position_of(l));
}
static_assert(label_number(Body::kEntry) == 1);
static_assert(position_of(Sum::kSelfCall, false) == 3 && position_of(Sum::kLeResume, false) == 11);
static_assert(position_of(Sum::kSelfCall, true) == 4 && position_of(Sum::kLeResume, true) == 12);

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
static_assert(stored_label(label_number(Body::kEntry)) == 17);
static_assert(static_cast<std::int64_t>(rt::stored_symbol(kSymbolBrenx1Body)) == -5);

// Values the code uses.
constexpr rt::Word kZero = rt::fixnum(0);
constexpr rt::Word kOne = rt::fixnum(1);
constexpr rt::Word kSome01Initial = rt::fixnum(22);
constexpr rt::Word kBrenx1Count = rt::fixnum(10000);
constexpr rt::Word kBrenx1abCount = rt::fixnum(10);
// The module's default flags: run at start-up.
constexpr rt::Word kRunAtStartupFlags = rt::fixnum(rt::kRunAtStartup);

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
                                       kRunAtStartupFlags,
                                       stored_label(label_number(Body::kEntry)));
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

// The label entry of each label: entry labels, and the return points and resume labels told apart
// by the frames they describe.
constexpr rt::LabelEntry body_label_entry(Body l) {
  switch (l) {
    case Body::kEntry:
      return entry_label(kBodyHost, 0);
    case Body::kFirstPoll:
      return return_label(kBodyHost, kBodyFramePushed);
    case Body::kLastPoll:
      return return_label(kBodyHost, kBodyFrameSpent);
    default:
      return return_label(kBodyHost, kBodyCallFrame);
  }
}
constexpr rt::LabelEntry sum_label_entry(rt::HostFunction host, Sum l) {
  switch (l) {
    case Sum::kEntry:
      return entry_label(host, 2);
    case Sum::kLeReturn:
    case Sum::kMinusReturn:
      return return_label(host, kFrameAReturn);
    case Sum::kLeResume:
    case Sum::kMinusResume:
      return return_label(host, kFrameAPushed);
    case Sum::kPlusReturn1:
    case Sum::kPlusReturn2:
      return return_label(host, kFrameBReturn);
    case Sum::kPlusResume1:
    case Sum::kPlusResume2:
      return return_label(host, kFrameBPushed);
    case Sum::kSelfCall:
    case Sum::kFlonumSum:
      return return_label(host, kTemporaryPushed);
    case Sum::kBaseCall:
    case Sum::kCount:
      break;
  }
  return return_label(host, kNothingPushed);  // the base case's call
}

// The label table: block heads, then each block's labels in its enum's order. The runtime fills in
// the host labels from the host functions' host-label tables and each entry label's own
// reference; the other words stay as stored.
constexpr std::array<rt::LabelEntry, kLabelCount> make_label_table() {
  std::array<rt::LabelEntry, kLabelCount> t{};
  t[kBodyHead] = block_head(rt::stored_symbol(kSymbolBrenx1Body), kBodyBlockLabels);
  for (std::uint64_t i = 0; i < kBodyBlockLabels; ++i) {
    const auto l = static_cast<Body>(i);
    t[kBodyHead + position_of(l)] = body_label_entry(l);
  }
  const auto sum_block = [&t](int head, rt::HostFunction host, bool has_base_call) {
    t[head] = block_head(rt::kFalse.bits(), sum_block_labels(has_base_call));
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(Sum::kCount); ++i) {
      const auto l = static_cast<Sum>(i);
      if (l == Sum::kBaseCall && !has_base_call) continue;
      t[static_cast<std::uint64_t>(head) + position_of(l, has_base_call)] =
          sum_label_entry(host, l);
    }
  };
  sum_block(kBrenx1Head, kBrenx1Host, false);
  sum_block(kBrenx1abHead, kBrenx1abHost, true);
  return t;
}
constinit std::array<rt::LabelEntry, kLabelCount> ___lbltbl = make_label_table();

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
rt::Word label(Body l) {
  return label(label_number(l));
}

// The body's global holds the body's entry label: as its primitive from setup, as its value
// from initialisation.
std::uint64_t ___setup_mod() {
  ___G_brenx1_23_.primitive = label(Body::kEntry);
  return rt::kHookSuccess;
}
std::uint64_t ___init_mod() {
  ___G_brenx1_23_.value = label(Body::kEntry);
  return rt::kHookSuccess;
}

// ---------------------------------------------------------------------------------------------
// Helpers of the host functions. None of them jumps: each computes or moves a frame.

// Slot j of a frame whose upper end is the entry frame pointer.
rt::Word& slot(rt::Word* entry_fp, std::uint64_t j) {
  return *rt::frame_slot(entry_fp, j);
}

// What a summation does once n is at or below 0.
enum class BaseCase {
  kStoreInSome01,      // some01 := acc, the void object to the caller
  kReturnZeroPlusAcc,  // the result of (+ 0 acc), acc itself while + is the built-in one
};

// What sets a summation apart: its block, its base case (whose (+ 0 acc) call is the one label
// that only brenx1ab has), the cell its self tail call goes through, its host function.
struct SummationShape {
  int head;  // the block head's label number
  BaseCase base_case;
  rt::GlobalCell& self_cell;
  rt::HostFunction host;

  constexpr bool has_base_call() const { return base_case == BaseCase::kReturnZeroPlusAcc; }
  constexpr std::uint64_t block_labels() const { return sum_block_labels(has_base_call()); }
  constexpr std::uint64_t position(Sum l) const { return position_of(l, has_base_call()); }
  rt::Word label_of(Sum l) const { return label(head + static_cast<int>(position(l))); }
};

constexpr SummationShape kBrenx1Shape = {
    .head = kBrenx1Head,
    .base_case = BaseCase::kStoreInSome01,
    .self_cell = ___G_brenx1,
    .host = kBrenx1Host,
};
constexpr SummationShape kBrenx1abShape = {
    .head = kBrenx1abHead,
    .base_case = BaseCase::kReturnZeroPlusAcc,
    .self_cell = ___G_brenx1ab,
    .host = kBrenx1abHost,
};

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
#define CALL_THROUGH(cell)                               \
  do {                                                   \
    r.r4 = (cell).value;                                 \
    if (!r.r4.is_procedure()) [[unlikely]]               \
      return rt::leave_for_not_procedure(ps, r, (cell)); \
    JUMP(r.r4.entry_label());                            \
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

  constexpr rt::HostFunction kSelf = kBodyHost;
  rt::Registers r = rt::Registers::load(ps);
  rt::Word target = ps->pc;
  rt::Word* entry_fp = r.fp;

dispatch:
  switch (rt::label_position(target)) {
    case position_of(Body::kEntry):
      goto entry;
    case position_of(Body::kFirstPoll):
      goto first_poll;
    case position_of(Body::kAfterNewline1):
      goto after_newline1;
    case position_of(Body::kAfterBrenx1):
      goto after_brenx1;
    case position_of(Body::kAfterWrite):
      goto after_write;
    case position_of(Body::kAfterNewline2):
      goto after_newline2;
    case position_of(Body::kAfterNewline3):
      goto after_newline3;
    case position_of(Body::kAfterBrenx1ab):
      goto after_brenx1ab;
    case position_of(Body::kAfterDisplay):
      goto after_display;
    case position_of(Body::kAfterNewline4):
      goto after_newline4;
    case position_of(Body::kLastPoll):
      goto last_poll;
    default:
      rt::check_failed("a label of another host function", __FILE__, __LINE__);
  }

entry:
  if (ps->nargs != 0) {
    return rt::leave_to_handler(ps, r, rt::Handler::kWrongArgCount, label(Body::kEntry));
  }
  ___G_some01.value = kSome01Initial;
  ___G_brenx1.value = kBrenx1Shape.label_of(Sum::kEntry);
  ___G_brenx1ab.value = kBrenx1abShape.label_of(Sum::kEntry);
  entry_fp = r.fp;
  slot(entry_fp, kBodySlotReturn) = r.r0;
  r.fp = entry_fp - kBodyFrameWords;
  if (rt::stack_poll_trips(ps, r.fp)) {
    return rt::leave_to_handler(ps, r, rt::Handler::kStackLimit, label(Body::kFirstPoll));
  }

first_poll:  // (newline)
  r.r0 = label(Body::kAfterNewline1);
  ps->nargs = 0;
  CALL_THROUGH(___G_newline);

after_newline1:  // (brenx1 10000 0)
  r.r0 = label(Body::kAfterBrenx1);
  ps->nargs = 2;
  r.r1 = kBrenx1Count;
  r.r2 = kZero;
  CALL_THROUGH(___G_brenx1);

after_brenx1:  // (write some01), some01 read only now
  r.r0 = label(Body::kAfterWrite);
  ps->nargs = 1;
  r.r1 = ___G_some01.value;
  CALL_THROUGH(___G_write);

after_write:  // (newline)
  r.r0 = label(Body::kAfterNewline2);
  ps->nargs = 0;
  CALL_THROUGH(___G_newline);

after_newline2:  // (newline)
  r.r0 = label(Body::kAfterNewline3);
  ps->nargs = 0;
  CALL_THROUGH(___G_newline);

after_newline3:  // (brenx1ab 10 0)
  r.r0 = label(Body::kAfterBrenx1ab);
  ps->nargs = 2;
  r.r1 = kBrenx1abCount;
  r.r2 = kZero;
  CALL_THROUGH(___G_brenx1ab);

after_brenx1ab:  // (display result), the result untouched in R1
  r.r0 = label(Body::kAfterDisplay);
  ps->nargs = 1;
  CALL_THROUGH(___G_display);

after_display:  // (newline)
  r.r0 = label(Body::kAfterNewline4);
  ps->nargs = 0;
  CALL_THROUGH(___G_newline);

after_newline4:  // the runtime's return point back to R0, then the poll before the tail call
  entry_fp = r.fp + kBodyFrameWords;
  r.r0 = slot(entry_fp, kBodySlotReturn);
  if (rt::stack_poll_trips(ps, r.fp)) {
    return rt::leave_to_handler(ps, r, rt::Handler::kStackLimit, label(Body::kLastPoll));
  }

last_poll:  // the frame popped, (newline) as a tail call
  r.fp = r.fp + kBodyFrameWords;
  ps->nargs = 0;
  CALL_THROUGH(___G_newline);
}

// ---------------------------------------------------------------------------------------------
// brenx1 and brenx1ab, the summations: p n acc, while n is above 0, is a tail call of p (through
// p's cell) with n - 1 and n + acc. The two run the same step over the same frames; one class
// template holds that code, and each summation's host function runs it with its shape.

namespace {

// Frame A: the procedure's return point, n and acc, pushed for the generic <= and -, and read
// back at their return points, where the frame is popped. Frame B: the temporary in place, the
// procedure's return point in slot 2, popped back to the temporary. A push takes the registers
// from the processor state (frame A's n from the caller, who has it at hand) and returns the new
// frame pointer; a pop puts the registers back in the processor state, reading every slot before
// it writes a register, since the compiler cannot tell the two apart.
[[gnu::always_inline]] inline rt::Word* push_frame_a(const rt::ProcessorState* ps,
                                                     rt::Word* entry_fp, rt::Word n) {
  slot(entry_fp, kFrameASlotReturn) = ps->r0;
  slot(entry_fp, kFrameASlotN) = n;
  slot(entry_fp, kFrameASlotAcc) = ps->r2;
  return entry_fp - kCallFrameWords;
}
[[gnu::always_inline]] inline void pop_frame_a(rt::ProcessorState* ps, rt::Word* entry_fp) {
  const rt::Word r0 = slot(entry_fp, kFrameASlotReturn);
  const rt::Word r1 = slot(entry_fp, kFrameASlotN);
  const rt::Word r2 = slot(entry_fp, kFrameASlotAcc);
  ps->r0 = r0;
  ps->r1 = r1;
  ps->r2 = r2;
}
[[gnu::always_inline]] inline rt::Word* push_frame_b(const rt::ProcessorState* ps,
                                                     rt::Word* entry_fp) {
  slot(entry_fp, kFrameBSlotReturn) = ps->r0;
  return entry_fp - kCallFrameWords;
}
[[gnu::always_inline]] inline rt::Word* pop_frame_b(rt::ProcessorState* ps, rt::Word* entry_fp) {
  ps->r0 = slot(entry_fp, kFrameBSlotReturn);
  return entry_fp - kTemporaryWords;
}

// Whether frame A is still in place where the generic - is to be called: after the generic <=, it
// holds the words that pushing it again would store.
enum class FrameA { kToPush, kInPlace };

// How a summation's code makes its transfers: at once, where the host function's dispatch called
// it (a jump to a label of its own block known only at run time goes to run_block); where
// run_block called it, by handing the label back to run_block's loop.
enum class Run { kFromDispatch, kInBlockLoop };

template <const SummationShape& S>
void run_block(rt::ProcessorState* ps, rt::Word label);

// The code of a summation's block: one function per label, which the host function's dispatch
// calls, and the steps between labels, which a label's code runs on to. R0 to R4 and the heap
// pointer are in the processor state, where the code reads and writes them; the frame pointer is
// handed from function to function and written back at every transfer. A value just read or
// computed may travel as an argument as well, to spare a reload.
//
// Each of these calls is a tail call, which an optimised build makes a jump; where a build makes
// them calls, the machine stack still stays bounded. A step's code runs on to the self call, which
// goes back to the entry's code, and only steps that make no transfer could go round so without
// end: those add two fixnums, and they run in fixnum_steps' loop. A jump to a label that is known
// only at run time (R0, or a cell's entry label) and turns out to be of this block goes to
// run_block, whose loop runs the labels' code without nesting further.
template <const SummationShape& S, Run M>
struct Summation {
  using Handler = rt::Handler;
  // What a transfer returns: nothing, where it is made at once, or the label for run_block.
  using Result = std::conditional_t<M == Run::kFromDispatch, void, rt::Word>;

  // The code of a label of the block.
  static Result run(rt::ProcessorState* ps, rt::Word label) {
    rt::Word* const fp = ps->fp;
    switch (rt::label_position(label)) {
      case S.position(Sum::kEntry):
        return entry(ps, fp, ps->r1, ps->r2);
      case S.position(Sum::kLeReturn):
        return le_return(ps, fp);
      case S.position(Sum::kBaseCall):  // the head's, which no label holds, where there is none
        return base_call(ps, fp);
      case S.position(Sum::kSelfCall):
        return self_call(ps, fp);
      case S.position(Sum::kPlusResume1):
        return call_generic<kPlusFirst>(ps, fp);
      case S.position(Sum::kPlusReturn1):
      case S.position(Sum::kPlusReturn2):
        return plus_return(ps, fp);
      case S.position(Sum::kFlonumSum):
        return flonum_sum(ps, fp);
      case S.position(Sum::kPlusResume2):
        return call_generic<kPlusSecond>(ps, fp);
      case S.position(Sum::kMinusResume):
        return call_generic<kMinus>(ps, fp);
      case S.position(Sum::kMinusReturn):
        return minus_return(ps, fp);
      case S.position(Sum::kLeResume):
        return call_generic<kLessOrEqual>(ps, fp);
      default:
        RT_UNREACHABLE("a label of another host function");
    }
  }

  // ---- Transfers, each with the frame pointer written back.

  // To a label of another host function, or to a handler.
  static Result leave(rt::ProcessorState* ps, rt::Word* fp, rt::Word label) {
    ps->fp = fp;
    if constexpr (M == Run::kFromDispatch) {
      return rt::leave_with_state(ps, label);
    } else {
      return label;
    }
  }
  // To a handler that continues at `resume`, or reports it.
  static Result leave_to_handler(rt::ProcessorState* ps, rt::Word* fp, Handler handler,
                                 Sum resume) {
    ps->handler_label() = S.label_of(resume);
    return leave(ps, fp, ps->handler(handler));
  }
  // To a label known only at run time.
  static Result jump(rt::ProcessorState* ps, rt::Word* fp, rt::Word label) {
    if constexpr (M == Run::kFromDispatch) {
      if (rt::label_host(label) == S.host) {
        ps->fp = fp;
        return run_block<S>(ps, label);
      }
    }
    return leave(ps, fp, label);
  }
  // A call of the procedure in `cell`, with R0, the argument count and the arguments set: the
  // cell's value into R4, the procedure check, a jump to the procedure's entry label.
  static Result call_through(rt::ProcessorState* ps, rt::Word* fp, rt::GlobalCell& cell) {
    ps->r4 = cell.value;
    return call_r4(ps, fp, cell);
  }
  static Result call_r4(rt::ProcessorState* ps, rt::Word* fp, rt::GlobalCell& cell) {
    if (!ps->r4.is_procedure()) [[unlikely]] {
      ps->set_handler_global(&cell);
      return leave(ps, fp, ps->handler(Handler::kNotProcedure));
    }
    return jump(ps, fp, ps->r4.entry_label());
  }

  // A call of a generic operator from the frame pushed for it, its operands in R1 and R2: the
  // stack poll, then at the call's resume label R0 := its return point, the argument count and
  // the call through the operator's cell.
  struct GenericCall {
    Sum resume;
    Sum return_point;
    rt::GlobalCell& cell;
  };
  static constexpr GenericCall kLessOrEqual{Sum::kLeResume, Sum::kLeReturn, ___G__3c__3d_};
  static constexpr GenericCall kMinus{Sum::kMinusResume, Sum::kMinusReturn, ___G__2d_};
  static constexpr GenericCall kPlusFirst{Sum::kPlusResume1, Sum::kPlusReturn1, ___G__2b_};
  static constexpr GenericCall kPlusSecond{Sum::kPlusResume2, Sum::kPlusReturn2, ___G__2b_};
  template <const GenericCall& kCall>
  static Result poll_and_call_generic(rt::ProcessorState* ps, rt::Word* fp) {
    if (rt::stack_poll_trips(ps, fp)) {
      return leave_to_handler(ps, fp, Handler::kStackLimit, kCall.resume);
    }
    return call_generic<kCall>(ps, fp);
  }
  template <const GenericCall& kCall>
  static Result call_generic(rt::ProcessorState* ps, rt::Word* fp) {
    ps->r0 = S.label_of(kCall.return_point);
    ps->nargs = 2;
    return call_through(ps, fp, kCall.cell);
  }

  // ---- The labels' code and the steps between them. A step takes the entry frame pointer.

  static Result entry(rt::ProcessorState* ps, rt::Word* entry_fp, rt::Word n,
                      rt::Word acc) {  // n in R1, acc in R2
    if (ps->nargs != 2) [[unlikely]] {
      return leave_to_handler(ps, entry_fp, Handler::kWrongArgCount, Sum::kEntry);
    }
    // (<= n 0)
    if (!rt::holds_primitive(___G__3c__3d_) || !n.is_fixnum()) {
      return le_generic(ps, entry_fp, n);
    }
    if (rt::fixnum_at_most(n, kZero)) return base_case(ps, entry_fp);
    // (- n 1) and (+ n acc) on two fixnums: the loop of fixnum steps.
    if (acc.is_fixnum() && rt::holds_primitive(___G__2d_)) {
      return fixnum_steps(ps, entry_fp, n, acc);
    }
    return minus<FrameA::kToPush>(ps, entry_fp, n, acc);
  }

  // The steps while n and acc are fixnums, n above 0, the operators hold their primitives (<= and
  // - found so by the caller for the first step) and the self cell holds this very procedure: each
  // step stores n - 1 in the temporary, adds n and acc, polls with the temporary pushed and calls
  // itself, which is a jump back here. It runs in a function of its own, where the compiler keeps
  // no more than n, acc and the frame pointer in registers. Where the steps stop, R1 to R4 go to
  // the processor state as the step has them, and the step goes on.
  [[gnu::noinline]] static Result fixnum_steps(rt::ProcessorState* ps, rt::Word* entry_fp,
                                               rt::Word n, rt::Word acc) {
    const rt::Word self = S.label_of(Sum::kEntry);
    rt::Word* const pushed_fp = entry_fp - kTemporaryWords;
    rt::Word r4 = ps->r4;
    const auto hand_over = [ps, &r4](rt::Word r1, rt::Word r2, rt::Word r3) {
      ps->r1 = r1;
      ps->r2 = r2;
      ps->r3 = r3;
      ps->r4 = r4;
    };
    for (;;) {
      // (- n 1) into the temporary: no overflow for n above 0.
      const rt::Word n_less_1 = rt::Word::from_signed(n.signed_bits() - kOne.signed_bits());
      slot(entry_fp, kTemporarySlot) = n_less_1;
      // (+ n acc) of two fixnums.
      if (!rt::holds_primitive(___G__2b_)) [[unlikely]] {
        hand_over(n, acc, n_less_1);
        return plus_generic<kPlusFirst>(ps, entry_fp);
      }
      rt::Word sum;
      if (!rt::fixnum_add(n, acc, sum)) [[unlikely]] {
        hand_over(n, acc, rt::kFalse);
        return plus_generic<kPlusFirst>(ps, entry_fp);
      }
      // The self tail call with n - 1 and the sum, R1 taking n - 1 from the temporary.
      if (rt::stack_poll_trips(ps, pushed_fp)) [[unlikely]] {
        hand_over(n_less_1, sum, sum);
        return leave_to_handler(ps, pushed_fp, Handler::kStackLimit, Sum::kSelfCall);
      }
      ps->nargs = 2;
      r4 = S.self_cell.value;
      if (r4 != self) [[unlikely]] {
        hand_over(n_less_1, sum, sum);
        return call_r4(ps, entry_fp, S.self_cell);
      }
      // The entry again: the argument count, (<= n 0) inline (n - 1 is a fixnum), - for the next
      // step's (- n 1).
      n = n_less_1;
      acc = sum;
      if (ps->nargs != 2 || !rt::holds_primitive(___G__3c__3d_) || rt::fixnum_at_most(n, kZero) ||
          !rt::holds_primitive(___G__2d_)) [[unlikely]] {
        hand_over(n, acc, acc);
        return entry(ps, entry_fp, n, acc);
      }
    }
  }

  static Result le_generic(rt::ProcessorState* ps, rt::Word* entry_fp,
                           rt::Word n) {  // over frame A
    rt::Word* const fp = push_frame_a(ps, entry_fp, n);
    ps->r2 = kZero;
    return poll_and_call_generic<kLessOrEqual>(ps, fp);
  }
  static Result le_return(rt::ProcessorState* ps, rt::Word* fp) {  // the answer of <= in R1
    rt::Word* const entry_fp = fp + kCallFrameWords;
    const rt::Word answer = ps->r1;
    pop_frame_a(ps, entry_fp);
    if (!answer.is_false()) return base_case(ps, entry_fp);
    return minus<FrameA::kInPlace>(ps, entry_fp, ps->r1, ps->r2);
  }

  // (- n 1) into the temporary
  template <FrameA kFrameA>
  static Result minus(rt::ProcessorState* ps, rt::Word* entry_fp, rt::Word n, rt::Word acc) {
    if (!rt::holds_primitive(___G__2d_) || !n.is_fixnum()) {
      return minus_generic<kFrameA>(ps, entry_fp, n);
    }
    if (!rt::fixnum_subtract(n, kOne, ps->r3)) {
      ps->r3 = rt::kFalse;
      return minus_generic<kFrameA>(ps, entry_fp, n);
    }
    slot(entry_fp, kTemporarySlot) = ps->r3;
    return plus(ps, entry_fp, n, acc);
  }
  template <FrameA kFrameA>
  static Result minus_generic(rt::ProcessorState* ps, rt::Word* entry_fp,
                              rt::Word n) {  // over frame A
    rt::Word* const fp =
        kFrameA == FrameA::kToPush ? push_frame_a(ps, entry_fp, n) : entry_fp - kCallFrameWords;
    ps->r2 = kOne;
    return poll_and_call_generic<kMinus>(ps, fp);
  }
  // n - 1 in R1; frame A's slot 1 is read before the temporary takes its place
  static Result minus_return(rt::ProcessorState* ps, rt::Word* fp) {
    rt::Word* const entry_fp = fp + kCallFrameWords;
    const rt::Word n_less_1 = ps->r1;
    pop_frame_a(ps, entry_fp);
    const rt::Word n = ps->r1;
    const rt::Word acc = ps->r2;
    slot(entry_fp, kTemporarySlot) = n_less_1;
    return plus(ps, entry_fp, n, acc);
  }

  // (+ n acc), n and acc in R1 and R2: the new acc into R2, the temporary pushed
  static Result plus(rt::ProcessorState* ps, rt::Word* entry_fp, rt::Word n, rt::Word acc) {
    if (!rt::holds_primitive(___G__2b_)) return plus_generic<kPlusFirst>(ps, entry_fp);
    rt::Word* const fp = entry_fp - kTemporaryWords;
    if (rt::both_fixnums(n, acc)) {
      if (!rt::fixnum_add(n, acc, ps->r3)) {
        ps->r3 = rt::kFalse;
        return plus_generic<kPlusFirst>(ps, entry_fp);
      }
      ps->r2 = ps->r3;
      return self_call_poll(ps, fp);
    }
    // Not two fixnums: acc's tag and header are tested before n's.
    if (!acc.is_flonum() || !n.is_flonum()) return plus_generic<kPlusSecond>(ps, entry_fp);
    ps->r1 = rt::allocate_flonum_inline(ps->hp, n.flonum_value() + acc.flonum_value());
    if (rt::heap_check_trips(ps, ps->hp)) {
      return leave_to_handler(ps, fp, Handler::kHeapLimit, Sum::kFlonumSum);
    }
    return flonum_sum(ps, fp);
  }
  static Result flonum_sum(rt::ProcessorState* ps, rt::Word* fp) {  // the new flonum in R1
    ps->r2 = ps->r1;
    return self_call_poll(ps, fp);
  }
  // The generic + over frame B, at its first site (+ rebound, or the fixnum sum overflowed) or
  // its second (neither two fixnums nor two flonums).
  template <const GenericCall& kSite>
  static Result plus_generic(rt::ProcessorState* ps, rt::Word* entry_fp) {
    return poll_and_call_generic<kSite>(ps, push_frame_b(ps, entry_fp));
  }
  static Result plus_return(rt::ProcessorState* ps, rt::Word* fp) {  // the sum in R1
    rt::Word* const entry_fp = fp + kCallFrameWords;
    ps->r2 = ps->r1;
    return self_call_poll(ps, pop_frame_b(ps, entry_fp));
  }

  // The self tail call with n - 1 and the new acc, polled with the temporary pushed.
  static Result self_call_poll(rt::ProcessorState* ps, rt::Word* fp) {
    ps->r1 = slot(fp + kTemporaryWords, kTemporarySlot);
    if (rt::stack_poll_trips(ps, fp))
      return leave_to_handler(ps, fp, Handler::kStackLimit, Sum::kSelfCall);
    return self_call(ps, fp);
  }
  static Result self_call(rt::ProcessorState* ps, rt::Word* fp) {
    rt::Word* const entry_fp = fp + kTemporaryWords;
    ps->nargs = 2;
    ps->r4 = S.self_cell.value;
    // While the cell holds this very procedure, it is a procedure whose entry is this block's
    // entry label: straight there.
    if (ps->r4 == S.label_of(Sum::kEntry)) return entry(ps, entry_fp, ps->r1, ps->r2);
    return call_r4(ps, entry_fp, S.self_cell);
  }

  static Result base_case(rt::ProcessorState* ps, rt::Word* entry_fp) {
    if constexpr (S.base_case == BaseCase::kStoreInSome01) {
      // some01 := acc, the void object to the caller
      ___G_some01.value = ps->r2;
      ps->r1 = rt::kVoid;
      return jump(ps, entry_fp, ps->r0);
    } else {
      // (+ 0 acc): acc itself for a fixnum acc and the built-in +
      if (rt::holds_primitive(___G__2b_) && ps->r2.is_fixnum()) {
        ps->r1 = ps->r2;
        return jump(ps, entry_fp, ps->r0);
      }
      ps->r1 = kZero;
      if (rt::stack_poll_trips(ps, entry_fp)) {
        return leave_to_handler(ps, entry_fp, Handler::kStackLimit, Sum::kBaseCall);
      }
      return base_call(ps, entry_fp);
    }
  }
  // (+ 0 acc) as a tail call, R0 unchanged; only a (+ 0 acc) base case comes here
  static Result base_call(rt::ProcessorState* ps, rt::Word* fp) {
    ps->nargs = 2;
    return call_through(ps, fp, ___G__2b_);
  }
};

// Runs the code of `label`, a label of the block, and of the labels that its code hands back,
// until one of them is of another host function or is a handler.
template <const SummationShape& S>
[[gnu::noinline]] void run_block(rt::ProcessorState* ps, rt::Word label) {
  while (rt::label_host(label) == S.host) label = Summation<S, Run::kInBlockLoop>::run(ps, label);
  return rt::leave_with_state(ps, label);
}

// The host function of a summation.
template <const SummationShape& S>
void summation_host(rt::ProcessorState* ps) {
  if (rt::asks_host_label_table(ps)) {
    return rt::answer_host_label_table(ps, kHostLabelTable<S.block_labels()>.data());
  }
  return Summation<S, Run::kFromDispatch>::run(ps, ps->pc);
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
