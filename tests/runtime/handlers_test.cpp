// The handlers as compiled code meets them: the stack-limit handler (polls, interrupts, stack
// growth and overflow), the heap-limit handler, the non-procedure and wrong-argument-count
// handlers, and the handler entries that compiled code never uses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "heap.h"
#include "interrupts.h"
#include "rt/frame.h"
#include "rt/host.h"
#include "runtime.h"
#include "stack.h"
#include "test_module.h"
#include "testmod_fixture.h"

// Drives the runtime's handlers with small hand-written procedures that follow the conventions of
// compiled code. A test calls a label. The host function behind it loads the registers into a
// local copy, does its work and leaves with the copy and the next label. When a check sends it to
// a handler, control comes back to the same host function at a resume label, which it recognises
// by comparing ps->pc. The tests share one processor state, and they set up the probe offset, the
// target cell and its rebinding before a call. The external cell declared here supplies a
// primitive from outside the test module.
extern "C" rt::GlobalCell ___G_rtkernel_23_;

namespace {

using namespace rt;
using module_data::block_head;
using module_data::entry_label;
using module_data::return_label;

// ---------------------------------------------------------------------------------------------
// The test module.

void minus(ProcessorState* ps);
void probe(ProcessorState* ps);
void countdown(ProcessorState* ps);
void depth(ProcessorState* ps);
void call_target(ProcessorState* ps);
void box(ProcessorState* ps);
void jump_handler(ProcessorState* ps);

// These are indices into the module's label table below. The gaps (2, 5, 8, 12, 14, 17) are block
// heads, which take an index of their own, so adding or moving a label means renumbering.
constexpr std::int64_t kMinus = 1;
constexpr std::int64_t kProbe = 3;
constexpr std::int64_t kProbeResume = 4;
constexpr std::int64_t kCountdown = 6;
constexpr std::int64_t kCountdownResume = 7;
constexpr std::int64_t kDepth = 9;
constexpr std::int64_t kDepthResume = 10;
constexpr std::int64_t kDepthReturn = 11;
constexpr std::int64_t kCallTarget = 13;
constexpr std::int64_t kBox = 15;
constexpr std::int64_t kBoxResume = 16;
constexpr std::int64_t kJump = 18;

// Index into the module's symbols list, where entry 0 is the module name.
constexpr std::int32_t kSymbolMinus = 1;

// A one-word temporary pushed before a poll (as a loop keeps n - 1), with R0 in the handler words.
constexpr std::uint64_t kOneWordResume = resume_descriptor(1, 0, live_slots(1, 1));
// depth's frame: slot 1 its return point, four words.
constexpr std::uint64_t kDepthFrameWords = frame_length(1);
// By the time of the poll the return point is already in slot 1 and the frame is pushed, so the
// descriptor gives the full four words and finds the return point in slot 1, not in the saved R0.
constexpr std::uint64_t kDepthResumeDescriptor =
    resume_descriptor(kDepthFrameWords, 1, live_slots(1, 1));
constexpr std::uint64_t kDepthReturnDescriptor = return_point_descriptor(1, 1, live_slots(1, 1));
// Nothing pushed: the handler words are slots 1-6.
constexpr std::uint64_t kEmptyFrameResume = resume_descriptor(0, 0, 0);

test_module::Global module_name{"handlers_test#"};
test_module::Global minus_global{"minus"};
test_module::Global target_global{"target"};

// The second argument of a block head is the number of labels that follow it for the same host
// function: 3 for depth, with its entry, resume and return labels.
test_module::Module test_module({
    .name = "handlers_test",
    .labels =
        {
            block_head(stored_symbol(kSymbolMinus), 1),   // 0
            entry_label(minus, 2),                        // 1
            block_head(kFalse.bits(), 2),                 // 2
            entry_label(probe, 0),                        // 3
            return_label(probe, kOneWordResume),          // 4
            block_head(kFalse.bits(), 2),                 // 5
            entry_label(countdown, 2),                    // 6
            return_label(countdown, kOneWordResume),      // 7
            block_head(kFalse.bits(), 3),                 // 8
            entry_label(depth, 1),                        // 9
            return_label(depth, kDepthResumeDescriptor),  // 10
            return_label(depth, kDepthReturnDescriptor),  // 11
            block_head(kFalse.bits(), 1),                 // 12
            entry_label(call_target, 1),                  // 13
            block_head(kFalse.bits(), 2),                 // 14
            entry_label(box, 0),                          // 15
            return_label(box, kEmptyFrameResume),         // 16
            block_head(kFalse.bits(), 1),                 // 17
            entry_label(jump_handler, 1),                 // 18
        },
    .symbols = {&module_name, &minus_global},
    .body_label = kMinus,
});

// The target global is listed here but not in the module's symbols; call_target reaches its cell
// directly.
test_module::Program program({&module_name, &minus_global, &target_global},
                             {{.link = test_module::link_to<test_module>, .flags = fixnum(0)}});

Word label(std::int64_t k) {
  return test_module.label(k);
}

// minus(a, b): a - b.
void minus(ProcessorState* ps) {
  // The template argument equals the label count in this function's block head, so it must change
  // along with the table. The request is answered before any register is loaded.
  if (module_data::answered_host_label_table<1>(ps)) return;
  Registers r = Registers::load(ps);
  if (!test_module::arguments_fit(ps, r, label(kMinus), 2)) return;
  r.r1 = fixnum(r.r1.fixnum_value() - r.r2.fixnum_value());
  return leave_to(ps, r, r.r0);
}

// probe(): pushes a one-word temporary, sets R1-R4, puts the trip limit `probe_trip_offset` words
// above the frame pointer and polls; at the resume label it records what it finds there.
struct ProbeSeen {
  bool via_handler;
  Word r0, r1, r2, r3, r4;
  Word* fp;
  Word temporary;
  Word* trip_limit;
};
constexpr Word kTemporary = fixnum(77);
constexpr Word kProbeRegisters[] = {fixnum(11), fixnum(22), fixnum(33), fixnum(44)};
// Set by the test before each call. It counts from the frame pointer after the temporary is
// pushed.
std::ptrdiff_t probe_trip_offset = 0;
ProbeSeen probe_seen;

void probe(ProcessorState* ps) {
  if (module_data::answered_host_label_table<2>(ps)) return;
  Registers r = Registers::load(ps);
  // Read before the first goto, because a jump may not enter the scope of an initialised variable
  // past its initialisation.
  const bool via_handler = ps->pc == label(kProbeResume);
  if (via_handler) goto resume;
  if (!test_module::arguments_fit(ps, r, label(kProbe), 0)) return;
  *--r.fp = kTemporary;
  r.r1 = kProbeRegisters[0];
  r.r2 = kProbeRegisters[1];
  r.r3 = kProbeRegisters[2];
  r.r4 = kProbeRegisters[3];
  // With offset 0 the limit equals the frame pointer and the poll passes; with offset 1 the frame
  // pointer is one word below the limit and the poll trips.
  ps->stack_trip_limit.store(r.fp + probe_trip_offset);
  if (test_module::poll_leaves(ps, r, label(kProbeResume))) return;
resume:
  // Recorded before the trip limit is restored and the temporary popped, so the test sees the
  // state exactly as the poll or the handler left it.
  probe_seen = {.via_handler = via_handler,
                .r0 = r.r0,
                .r1 = r.r1,
                .r2 = r.r2,
                .r3 = r.r3,
                .r4 = r.r4,
                .fp = r.fp,
                .temporary = r.fp[0],
                .trip_limit = ps->stack_trip_limit.load()};
  // When the handler did not run, the artificial limit is still in place; left there, it would
  // make polls of later calls trip.
  interrupts::restore_trip_limit(*ps);
  r.fp += 1;
  r.r1 = kVoid;
  return leave_to(ps, r, r.r0);
}

// countdown(n, acc): n + (n - 1) + ... + 1 + acc by self tail calls, each polling with n - 1 kept
// in a one-word temporary, the way compiled loops do.
void countdown(ProcessorState* ps) {
  if (module_data::answered_host_label_table<2>(ps)) return;
  Registers r = Registers::load(ps);
  if (ps->pc == label(kCountdownResume)) goto resume;
entry:
  if (!test_module::arguments_fit(ps, r, label(kCountdown), 2)) return;
  if (r.r1.fixnum_value() <= 0) {
    r.r1 = r.r2;
    return leave_to(ps, r, r.r0);
  }
  *--r.fp = fixnum(r.r1.fixnum_value() - 1);
  // The sum must be formed before R1 is overwritten with n - 1, since it still needs the old n.
  r.r2 = fixnum(r.r1.fixnum_value() + r.r2.fixnum_value());
  r.r1 = r.fp[0];
  if (test_module::poll_leaves(ps, r, label(kCountdownResume))) return;
resume:
  // Both ways out of the poll meet here with the temporary still pushed, so one pop keeps the
  // frame pointer level however many rounds run.
  r.fp += 1;
  // The jump passes the argument check again, so the count is set as for any other call.
  ps->nargs = 2;
  goto entry;
}

// depth(n): n, by non-tail self recursion 1 + depth(n - 1), one four-word frame per level.
void depth(ProcessorState* ps) {
  if (module_data::answered_host_label_table<3>(ps)) return;
  Registers r = Registers::load(ps);
  Word target = ps->pc;
dispatch:
  if (target == label(kDepthResume)) goto resume;
  if (target == label(kDepthReturn)) goto returned;
entry:
  if (!test_module::arguments_fit(ps, r, label(kDepth), 1)) return;
  if (r.r1 == fixnum(0)) goto return_to_r0;
  *frame_slot(r.fp, 1) = r.r0;
  // The return point is stored first, just below the old frame pointer, and the frame is then
  // lowered over it. The poll therefore finds slot 1 filled, as the resume descriptor promises.
  r.fp -= kDepthFrameWords;
  if (test_module::poll_leaves(ps, r, label(kDepthResume))) return;
resume:
  r.r0 = label(kDepthReturn);
  r.r1 = fixnum(r.r1.fixnum_value() - 1);
  ps->nargs = 1;
  goto entry;
returned:
  // The frame is still pushed here, so its slot is addressed from the frame pointer as it was
  // before the push.
  r.r0 = *frame_slot(r.fp + kDepthFrameWords, 1);
  r.fp += kDepthFrameWords;
  r.r1 = fixnum(r.r1.fixnum_value() + 1);
return_to_r0:
  // A return to one of depth's own labels stays inside this function and goes through the
  // dispatch; only the outermost return point, which belongs to the caller, leaves the function.
  if (label_host(r.r0) == depth) {
    target = r.r0;
    goto dispatch;
  }
  return leave_to(ps, r, r.r0);
}

// call_target(x): tail-calls the procedure in the global `target` with x. When the cell holds no
// procedure, `rebind_target_to` (if set) is stored in it before the non-procedure handler runs.
std::optional<Word> rebind_target_to;

void call_target(ProcessorState* ps) {
  if (module_data::answered_host_label_table<1>(ps)) return;
  Registers r = Registers::load(ps);
  if (!test_module::arguments_fit(ps, r, label(kCallTarget), 1)) return;
  // R0 and R1 are not touched, so the procedure receives x and returns straight to call_target's
  // own caller.
  r.r4 = target_global.cell().value;
  if (!r.r4.is_procedure()) {
    // Stored after the check has failed, so the handler finds a procedure in the cell although the
    // value tested here was not one.
    if (rebind_target_to) target_global.cell().value = *rebind_target_to;
    return leave_for_not_procedure(ps, r, target_global.cell());
  }
  return leave_to(ps, r, r.r4.entry_label());
}

// box(): a new flonum 1.5, with the heap check after it.
void box(ProcessorState* ps) {
  if (module_data::answered_host_label_table<2>(ps)) return;
  Registers r = Registers::load(ps);
  if (ps->pc == label(kBoxResume)) goto resume;
  if (!test_module::arguments_fit(ps, r, label(kBox), 0)) return;
  // The flonum is written and the heap pointer advanced by two words before the check. The new
  // object is then held only by R1, which the handler has to carry through a collection.
  r.r1 = allocate_flonum_inline(r.hp, 1.5);
  if (heap_check_trips(ps, r.hp))
    return leave_to_handler(ps, r, Handler::kHeapLimit, label(kBoxResume));
resume:
  return leave_to(ps, r, r.r0);
}

// jump_handler(i): leaves for handler entry i.
void jump_handler(ProcessorState* ps) {
  if (module_data::answered_host_label_table<1>(ps)) return;
  Registers r = Registers::load(ps);
  if (!test_module::arguments_fit(ps, r, label(kJump), 1)) return;
  // No resume label is passed, as these entries are expected to raise an error and not come back.
  return leave_to_handler(ps, r, static_cast<Handler>(r.r1.fixnum_value()));
}

// ---------------------------------------------------------------------------------------------

constexpr Settings kSettings{.max_stack_bytes = std::size_t{4} << 20};

class HandlersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_module::start_once(test_module::link_to<program>, kSettings);
  }

  // The same processor serves all tests of the suite, so a limit changed by one test and not put
  // back is still changed in the next.
  ProcessorState& ps = processor();
};

TEST_F(HandlersTest, PollTripsOnlyAboveTheFramePointerAndResumesWithFrameAndRegisters) {
  struct Case {
    std::ptrdiff_t trip_words_above_fp;
    bool handler_runs;
  };
  for (const Case c : {Case{0, false}, Case{1, true}}) {
    SCOPED_TRACE(c.trip_words_above_fp);
    probe_trip_offset = c.trip_words_above_fp;
    const Outcome out = call(label(kProbe), {});
    ASSERT_TRUE(out.ok()) << out.error().what();
    EXPECT_EQ(probe_seen.via_handler, c.handler_runs);
    EXPECT_EQ(probe_seen.r0, bottom_return_point());
    EXPECT_EQ(probe_seen.r1, kProbeRegisters[0]);
    EXPECT_EQ(probe_seen.r2, kProbeRegisters[1]);
    EXPECT_EQ(probe_seen.r3, kProbeRegisters[2]);
    EXPECT_EQ(probe_seen.r4, kProbeRegisters[3]);
    // Nothing else is on the stack, so the temporary is the only word below the top, whether or
    // not the handler pushed its own words in between.
    EXPECT_EQ(probe_seen.fp, ps.stack_top - 1);
    EXPECT_EQ(probe_seen.temporary, kTemporary);
    // Without the handler, the limit recorded is still the one that probe set itself.
    if (c.handler_runs) {
      EXPECT_EQ(probe_seen.trip_limit, ps.stack_limit);
    }
  }
}

TEST_F(HandlersTest, InterruptServedAtAPollSeesTheHandlerWordsAndChangesNothing) {
  int served = 0;
  std::vector<Word> stack_while_served;  // from ps.fp up to the stack top
  interrupts::request_callback(ps, [&] {
    ++served;
    stack_while_served.assign(ps.fp, ps.stack_top);
  });
  const Outcome out = call(label(kCountdown), {fixnum(100), fixnum(0)});
  ASSERT_TRUE(out.ok()) << out.error().what();
  EXPECT_EQ(out.result(), fixnum(5050));
  // The loop polls 100 times, once for each n from 100 down to 1, yet a requested callback runs
  // only once.
  EXPECT_EQ(served, 1);
  EXPECT_EQ(ps.stack_trip_limit.load(), ps.stack_limit);

  // Served at the first poll: slot 1 holds the temporary 99; the one-word frame rounds up to four,
  // so R0, R1, R2, R3, R4 and the resume label are slots 5 to 10, and the frame pointer covers
  // them.
  ASSERT_EQ(stack_while_served.size(), 10u);
  // Slots count down from the stack top while the vector starts at the frame pointer, so slot 1 is
  // the last element and slot 10 the first.
  const auto slot = [&](std::size_t j) { return stack_while_served[10 - j]; };
  EXPECT_EQ(slot(1), fixnum(99));
  EXPECT_EQ(slot(5), bottom_return_point());
  EXPECT_EQ(slot(6), fixnum(99));
  EXPECT_EQ(slot(7), fixnum(100));
  EXPECT_EQ(slot(8), kVoid);
  EXPECT_EQ(slot(9), label(kCountdown));
  EXPECT_EQ(slot(10), label(kCountdownResume));
}

TEST_F(HandlersTest, DeepRecursionGrowsTheStackUpToTheSettingThenOverflows) {
  // 60000 frames of four words need more than the first megabyte of the stack.
  const Outcome deep = call(label(kDepth), {fixnum(60000)});
  // At 32 bytes a frame this takes 1,920,000 bytes, which fits the 4 MiB setting.
  ASSERT_TRUE(deep.ok()) << deep.error().what();
  EXPECT_EQ(deep.result(), fixnum(60000));

  // A million frames would take 32,000,000 bytes; 4 MiB holds about 131,000.
  const Outcome too_deep = call(label(kDepth), {fixnum(1'000'000)});
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().kind(), ErrorKind::kStackOverflow);
  EXPECT_STREQ(too_deep.error().what(), "Stack overflow");
  // The grown stack is kept after the overflow: 4 MiB is 524,288 words.
  EXPECT_EQ(static_cast<std::size_t>(ps.stack_top - ps.stack_limit),
            kSettings.max_stack_bytes / sizeof(Word));

  // The error must have unwound the frames, or this call would start at the limit.
  const Outcome after = call(label(kDepth), {fixnum(10)});
  ASSERT_TRUE(after.ok()) << after.error().what();
  EXPECT_EQ(after.result(), fixnum(10));
  EXPECT_EQ(ps.fp, ps.stack_top);
}

TEST_F(HandlersTest, StackKeepsItsRoomBelowTheDeepestLimitAndAGuardBelowThat) {
  ASSERT_FALSE(call(label(kDepth), {fixnum(1'000'000)}).ok());  // the limit is as low as it goes
  Word* const limit = ps.stack_limit;
  // Writing each word of the room proves that it is mapped, since an unmapped page would fault
  // here.
  for (std::size_t i = 1; i <= kRoomWords; ++i) *(limit - i) = fixnum(1);
  EXPECT_GE(limit - kRoomWords, ps.stack_base);
  auto* const guard = reinterpret_cast<volatile std::uint64_t*>(ps.stack_base) - 1;
  // The read goes through a volatile pointer so that it is not optimised away, and the death test
  // runs it in a child process, so the fault does not end the suite.
  EXPECT_DEATH((void)*guard, "");
}

TEST_F(HandlersTest, AGrowthThatTheSystemRefusesIsAStackOverflowAndTheStackGoesOn) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers map more than the address-space limit here leaves";
#endif
  // The lowered address-space limit and the stack set up anew stay in that process. A failed
  // ASSERT inside returns only from the lambda.
  fixprog::in_fresh_process([&] {
    // Earlier tests may already have grown the stack, so it starts again from its first extent.
    stack::initialize(ps, kSettings.max_stack_bytes);
    const std::ptrdiff_t first_extent = ps.stack_top - ps.stack_limit;
    ASSERT_EQ(first_extent, static_cast<std::ptrdiff_t>(stack::kFirstExtentBytes / sizeof(Word)));
    // Room for a megabyte more, less than the larger mapping that a growth needs beside the first.
    ASSERT_TRUE(fixprog::limit_address_space(stack::kFirstExtentBytes));

    const Outcome deep = call(label(kDepth), {fixnum(60000)});
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().kind(), ErrorKind::kStackOverflow);
    // A refused growth leaves the old extent in use, with its room intact, and the shallow call
    // below must still run on it.
    EXPECT_EQ(ps.stack_top - ps.stack_limit, first_extent);
    EXPECT_GE(ps.stack_limit - kRoomWords, ps.stack_base);

    const Outcome after = call(label(kDepth), {fixnum(10)});
    ASSERT_TRUE(after.ok()) << after.error().what();
    EXPECT_EQ(after.result(), fixnum(10));
  });
}

TEST_F(HandlersTest, NonProcedureHandlerReportsTheGlobalOrCallsItsNewValue) {
  target_global.cell().value = fixnum(5);
  const Outcome failed = call(label(kCallTarget), {fixnum(7)});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::kNotProcedure);
  EXPECT_STREQ(failed.error().what(), "Operator is not a PROCEDURE: target = 5");

  // Rebound after the procedure check: the handler calls the new value, with the same argument and
  // return point.
  rebind_target_to = label(kDepth);
  const Outcome called = call(label(kCallTarget), {fixnum(7)});
  // Cleared before the assertion, which may return early and would otherwise leave the rebinding
  // set for later calls.
  rebind_target_to.reset();
  ASSERT_TRUE(called.ok()) << called.error().what();
  EXPECT_EQ(called.result(), fixnum(7));
}

TEST_F(HandlersTest, WrongArgumentCountNamesTheProcedureAndShowsTheArguments) {
  struct Case {
    Word procedure;
    std::vector<Word> arguments;
    const char* shown;
  };
  // minus takes two arguments, so none, one and three are all wrong; the last case checks a
  // procedure from another module.
  const Case cases[] = {
      {label(kMinus), {}, "(minus)"},
      {label(kMinus), {fixnum(1)}, "(minus 1)"},
      {label(kMinus), {fixnum(1), fixnum(2), fixnum(3)}, "(minus 1 2 3)"},
      {___G_rtkernel_23_.primitive, {fixnum(4)}, "(rtkernel# 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const Outcome out = test_module::call_with(c.procedure, c.arguments);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind(), ErrorKind::kWrongArgCount);
    EXPECT_EQ(std::string(out.error().what()),
              std::string("Wrong number of arguments passed to procedure ") + c.shown);
  }
}

TEST_F(HandlersTest, HeapLimitHandlerCollectsAndResumesWithTheNewObject) {
  struct Case {
    std::ptrdiff_t limit_words_above_hp;
    bool collects;
  };
  for (const Case c : {Case{2, false}, Case{1, true}}) {
    SCOPED_TRACE(c.limit_words_above_hp);
    Word* const limit = ps.heap_limit;
    const std::uint64_t collections = heap::stats().collections;
    // The flonum takes two words: with the limit two words up it ends exactly at the limit and the
    // check passes, with one it ends a word beyond and the handler collects.
    ps.heap_limit = ps.hp + c.limit_words_above_hp;
    const Outcome out = call(label(kBox), {});
    const bool collected = heap::stats().collections != collections;
    // Put back only when nothing was collected, because a collection moves the live objects and
    // sets a limit to match; the saved one may then belong to the area they left.
    if (!collected) ps.heap_limit = limit;
    ASSERT_TRUE(out.ok()) << out.error().what();
    EXPECT_EQ(collected, c.collects);
    ASSERT_TRUE(out.result().is_flonum());
    EXPECT_EQ(out.result().flonum_value(), 1.5);
  }
}

TEST_F(HandlersTest, HandlerEntriesThatCompiledCodeDoesNotUseRaiseAnInternalError) {
  // Each number is passed as a fixnum and cast to a handler entry, and the same number must appear
  // in the message.
  for (const int h : {0, 1, 4, 7, 14}) {
    const Outcome out = call(label(kJump), {fixnum(h)});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind(), ErrorKind::kInternal);
    EXPECT_EQ(std::string(out.error().what()), "unexpected handler " + std::to_string(h));
  }
}

}  // namespace
