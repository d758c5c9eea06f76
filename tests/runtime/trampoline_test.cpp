// Running compiled code: calls from C++ through the trampoline, the machine-stack window of host
// functions and the unwinding back to the trampoline.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "rt/host.h"
#include "runtime.h"
#include "test_module.h"

namespace {

using namespace rt;
using module_data::block_head;
using module_data::entry_label;

// ---------------------------------------------------------------------------------------------
// The test module.

void digits(ProcessorState* ps);
void ping(ProcessorState* ps);
void pong(ProcessorState* ps);
void far_leave(ProcessorState* ps);
void landing(ProcessorState* ps);
void nested(ProcessorState* ps);

constexpr std::int64_t kDigits = 1;
constexpr std::int64_t kPing = 3;
constexpr std::int64_t kPong = 5;
constexpr std::int64_t kFarLeave = 7;
constexpr std::int64_t kLanding = 9;
constexpr std::int64_t kNested = 11;

constexpr std::int32_t kSymbolDigits = 1;

test_module::Global module_name{"trampoline_test#"};
test_module::Global digits_global{"digits"};

test_module::Module test_module({
    .name = "trampoline_test",
    .labels =
        {
            block_head(stored_symbol(kSymbolDigits), 1),  // 0
            entry_label(digits, 3),                       // 1
            block_head(kFalse.bits(), 1),                 // 2
            entry_label(ping, 2),                         // 3
            block_head(kFalse.bits(), 1),                 // 4
            entry_label(pong, 2),                         // 5
            block_head(kFalse.bits(), 1),                 // 6
            entry_label(far_leave, 0),                    // 7
            block_head(kFalse.bits(), 1),                 // 8
            entry_label(landing, 0),                      // 9
            block_head(kFalse.bits(), 1),                 // 10
            entry_label(nested, 0),                       // 11
        },
    .symbols = {&module_name, &digits_global},
    .body_label = kDigits,
});

test_module::Program program({&module_name, &digits_global},
                             {{.link = test_module::link_to<test_module>, .flags = fixnum(0)}});

Word label(std::int64_t k) {
  return test_module.label(k);
}

// digits(a, b, c): 100 a + 10 b + c.
void digits(ProcessorState* ps) {
  if (module_data::answered_host_label_table<1>(ps)) return;
  Registers r = Registers::load(ps);
  if (!test_module::arguments_fit(ps, r, label(kDigits), 3)) return;
  r.r1 = fixnum(100 * r.r1.fixnum_value() + 10 * r.r2.fixnum_value() + r.r3.fixnum_value());
  return leave_to(ps, r, r.r0);
}

// The deepest position, in words below the trampoline's recorded position, that ping or pong ran
// at.
std::ptrdiff_t deepest_words = 0;

void note_depth(const ProcessorState* ps) {
  const char local = 0;
  const std::ptrdiff_t words = (reinterpret_cast<std::intptr_t>(&local) -
                                reinterpret_cast<std::intptr_t>(ps->machine_stack_ref)) /
                               8;
  deepest_words = std::min(deepest_words, words);
}

// ping(n, count) and pong(n, count), in two host functions, leave for each other until n is 0,
// counting the transfers; each transfer nests one host-function call on the machine stack.
void ping(ProcessorState* ps) {
  if (module_data::answered_host_label_table<1>(ps)) return;
  note_depth(ps);
  Registers r = Registers::load(ps);
  if (!test_module::arguments_fit(ps, r, label(kPing), 2)) return;
  if (r.r1 == fixnum(0)) {
    r.r1 = r.r2;
    return leave_to(ps, r, r.r0);
  }
  r.r1 = fixnum(r.r1.fixnum_value() - 1);
  r.r2 = fixnum(r.r2.fixnum_value() + 1);
  r.r4 = label(kPong);
  return leave_to(ps, r, label(kPong));
}

void pong(ProcessorState* ps) {
  if (module_data::answered_host_label_table<1>(ps)) return;
  note_depth(ps);
  Registers r = Registers::load(ps);
  if (!test_module::arguments_fit(ps, r, label(kPong), 2)) return;
  r.r2 = fixnum(r.r2.fixnum_value() + 1);
  r.r4 = label(kPing);
  return leave_to(ps, r, label(kPing));
}

// far_leave() moves the recorded machine-stack position far away, so that its next transfer finds
// itself outside the window, and leaves for landing(), which notes the position it runs with.
void* ref_before_far_leave = nullptr;
void* ref_at_landing = nullptr;
constexpr std::uintptr_t kFarAway = std::uintptr_t{1} << 20;

void far_leave(ProcessorState* ps) {
  if (module_data::answered_host_label_table<1>(ps)) return;
  Registers r = Registers::load(ps);
  if (!test_module::arguments_fit(ps, r, label(kFarLeave), 0)) return;
  ref_before_far_leave = ps->machine_stack_ref;
  ps->machine_stack_ref =
      reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(ref_before_far_leave) + kFarAway);
  r.r4 = label(kLanding);
  return leave_to(ps, r, label(kLanding));
}

void landing(ProcessorState* ps) {
  if (module_data::answered_host_label_table<1>(ps)) return;
  Registers r = Registers::load(ps);
  if (!test_module::arguments_fit(ps, r, label(kLanding), 0)) return;
  ref_at_landing = ps->machine_stack_ref;
  r.r1 = fixnum(1);
  return leave_to(ps, r, r.r0);
}

// nested(): runtime code that tries to call compiled code from within compiled code; returns 1.
std::optional<Outcome> nested_outcome;

void nested(ProcessorState* ps) {
  if (module_data::answered_host_label_table<1>(ps)) return;
  Registers r = Registers::load(ps);
  if (!test_module::arguments_fit(ps, r, label(kNested), 0)) return;
  nested_outcome = call(label(kDigits), {fixnum(1), fixnum(2), fixnum(3)});
  r.r1 = fixnum(1);
  return leave_to(ps, r, r.r0);
}

// ---------------------------------------------------------------------------------------------

class TrampolineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_module::start_once(test_module::link_to<program>, Settings{});
  }

  ProcessorState& ps = processor();
};

TEST_F(TrampolineTest, CallPassesTheArgumentsInOrderAndReturnsTheResultOnAnEmptyStack) {
  const Outcome out = call(label(kDigits), {fixnum(1), fixnum(2), fixnum(3)});
  ASSERT_TRUE(out.ok()) << out.error().what();
  EXPECT_EQ(out.result(), fixnum(123));
  EXPECT_EQ(ps.fp, ps.stack_top);
}

TEST_F(TrampolineTest, CallRefusesWhatItCannotCallAndTheNextCallWorks) {
  const Outcome not_procedure = call(fixnum(5), {});
  ASSERT_FALSE(not_procedure.ok());
  EXPECT_EQ(not_procedure.error().kind(), ErrorKind::kNotProcedure);
  EXPECT_STREQ(not_procedure.error().what(), "Operator is not a PROCEDURE: 5");

  const Outcome four = call(label(kDigits), {fixnum(1), fixnum(2), fixnum(3), fixnum(4)});
  ASSERT_FALSE(four.ok());
  EXPECT_EQ(four.error().kind(), ErrorKind::kInternal);

  // An error raised while compiled code runs passes through the trampoline to the caller.
  const Outcome wrong_count = call(label(kDigits), {fixnum(1)});
  ASSERT_FALSE(wrong_count.ok());
  EXPECT_EQ(wrong_count.error().kind(), ErrorKind::kWrongArgCount);

  const Outcome out = call(label(kDigits), {fixnum(4), fixnum(5), fixnum(6)});
  ASSERT_TRUE(out.ok()) << out.error().what();
  EXPECT_EQ(out.result(), fixnum(456));
  EXPECT_EQ(ps.fp, ps.stack_top);
}

TEST_F(TrampolineTest, CallFromWithinCompiledCodeIsRefusedAndTheOuterCallGoesOn) {
  const Outcome out = call(label(kNested), {});
  ASSERT_TRUE(out.ok()) << out.error().what();
  EXPECT_EQ(out.result(), fixnum(1));
  ASSERT_TRUE(nested_outcome.has_value());
  ASSERT_FALSE(nested_outcome->ok());
  EXPECT_EQ(nested_outcome->error().kind(), ErrorKind::kInternal);
}

// The distance in words is the distance in bytes divided by 8, rounded toward zero: a reference
// that is no whole number of words away counts as the nearer word on either side of zero.
TEST(MachineStackWindow, HoldsDistancesFromMinus2048To2047Words) {
  struct Case {
    std::int64_t bytes;  // from the reference to the local
    bool outside;
  };
  const Case cases[] = {
      {-2049 * 8, true},
      {-2048 * 8 - 8, true},
      {-2048 * 8 - 9, true},
      {-2048 * 8 - 7, false},
      {-2048 * 8 - 1, false},
      {-2048 * 8, false},
      {-7, false},
      {0, false},
      {7, false},
      {2047 * 8, false},
      {2047 * 8 + 7, false},
      {2048 * 8, true},
      {2048 * 8 + 7, true},
  };
  ProcessorState ps{};
  const char local = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ps.machine_stack_ref =
        reinterpret_cast<void*>(reinterpret_cast<std::intptr_t>(&local) - c.bytes);
    EXPECT_EQ(outside_machine_stack_window(&ps, &local), c.outside);
  }
}

TEST_F(TrampolineTest, LeavingOutsideTheWindowUnwindsAndRunsTheStoredLabel) {
  const Outcome out = call(label(kFarLeave), {});
  ASSERT_TRUE(out.ok()) << out.error().what();
  EXPECT_EQ(out.result(), fixnum(1));
  // Called from the restarted trampoline, not from far_leave: the position is recorded afresh.
  EXPECT_EQ(ref_at_landing, ref_before_far_leave);
}

TEST_F(TrampolineTest, NestedTransfersStayWithinTheWindowAndLoseNothing) {
  constexpr std::int64_t kRounds = 5000;
  deepest_words = 0;
  const Outcome out = call(label(kPing), {fixnum(kRounds), fixnum(0)});
  ASSERT_TRUE(out.ok()) << out.error().what();
  EXPECT_EQ(out.result(), fixnum(2 * kRounds));
  // Ten thousand nested calls would take far more; what lies below the window is a few frames of
  // the transfer in progress.
  constexpr std::ptrdiff_t kFramesOfOneTransfer = 256;
  EXPECT_GE(deepest_words,
            -static_cast<std::ptrdiff_t>(kMachineStackWindow) - kFramesOfOneTransfer);
}

}  // namespace
