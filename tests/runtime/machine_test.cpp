// The machine as a program meets it: the kernel's module body running the flagged modules, the
// bottom return point, and the signals that end a running program.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "interrupts.h"
#include "rt/frame.h"
#include "rt/host.h"
#include "runtime.h"
#include "test_module.h"

namespace {

using namespace rt;
using module_data::block_head;
using module_data::entry_label;
using module_data::return_label;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------------------------
// Three test modules, a, b and c, linked in that order after the library; b is not flagged to run.
// Module a also holds spin().

constexpr int kModuleA = 0;
// These numbers index both kModuleNames and modules, so the two tables must keep the same order.
constexpr int kModuleB = 1;
constexpr int kModuleC = 2;
constexpr const char* kModuleNames[] = {"machine_a", "machine_b", "machine_c"};

// Label numbers are positions in a module's label list. The body is 1 because the block head takes
// 0, so a change to the list must be matched here.
constexpr std::int64_t kBody = 1;
constexpr std::int64_t kSpin = 3;
constexpr std::int64_t kSpinResume = 4;

// What the modules' init hooks and bodies did, in order.
std::vector<std::string> run_log;
// The index of the module whose init hook fails; -1 matches none.
int failing_init = -1;

// Declared ahead because the label tables below need the functions' addresses, while the functions
// need the finished modules.
template <int m>
void module_body(ProcessorState* ps);
template <int m>
std::uint64_t init_module() {
  // Logged before the result is chosen, so a failing hook still leaves its line in run_log.
  run_log.push_back(std::string("init ") + kModuleNames[m]);
  return m == failing_init ? 3 : 0;
}
void spin(ProcessorState* ps);

test_module::Global name_a{"machine_a#"};
test_module::Global name_b{"machine_b#"};
test_module::Global name_c{"machine_c#"};

// Label 0 heads one label and label 2 heads two. Each host function must answer for the same
// number of labels as its head states.
test_module::Module module_a({
    .name = kModuleNames[kModuleA],
    .labels =
        {
            block_head(kFalse.bits(), 1),                    // 0
            entry_label(module_body<kModuleA>, 0),           // 1
            block_head(kFalse.bits(), 2),                    // 2
            entry_label(spin, 0),                            // 3
            return_label(spin, resume_descriptor(0, 0, 0)),  // 4
        },
    .symbols = {&name_a},
    .body_label = kBody,
    .init_hook = init_module<kModuleA>,
});
// A module whose only procedure is its body.
template <int m>
test_module::ModuleContents body_only_module(test_module::Global& name) {
  return {
      .name = kModuleNames[m],
      .labels = {block_head(kFalse.bits(), 1), entry_label(module_body<m>, 0)},
      .symbols = {&name},
      .body_label = kBody,
      .init_hook = init_module<m>,
  };
}
test_module::Module module_b(body_only_module<kModuleB>(name_b));
test_module::Module module_c(body_only_module<kModuleC>(name_c));
test_module::Module* const modules[] = {&module_a, &module_b, &module_c};

// The order of the rows is the order of linking, and so the order in which the flagged modules
// run.
test_module::Program program(
    {&name_a, &name_b, &name_c},
    {
        {.link = test_module::link_to<module_a>, .flags = fixnum(kRunAtStartup)},
        {.link = test_module::link_to<module_b>, .flags = fixnum(0)},
        {.link = test_module::link_to<module_c>, .flags = fixnum(kRunAtStartup)},
    });

// A module body: notes that it ran and returns the void object.
template <int m>
void module_body(ProcessorState* ps) {
  // A call that only asks for the function's host labels ends here, before any register is loaded
  // or anything is logged.
  if (module_data::answered_host_label_table<1>(ps)) return;
  Registers r = Registers::load(ps);
  if (!test_module::arguments_fit(ps, r, modules[m]->label(kBody), 0)) return;
  run_log.push_back(std::string("body ") + kModuleNames[m]);
  // The result goes in r1, and control goes back through the return point in r0.
  r.r1 = kVoid;
  return leave_to(ps, r, r.r0);
}

// spin(): loops for ever by self tail calls, polling before each.
void spin(ProcessorState* ps) {
  if (module_data::answered_host_label_table<2>(ps)) return;
  Registers r = Registers::load(ps);
  // The function has two ways in, told apart by pc. Coming back after a poll skips the entry
  // checks and goes on with the tail call.
  if (ps->pc == module_a.label(kSpinResume)) goto resume;
entry:
  if (!test_module::arguments_fit(ps, r, module_a.label(kSpin), 0)) return;
  // If the poll leaves, control comes back at the resume label. This is the loop's only way out
  // once the arguments fit, so without it no signal could end the program.
  if (test_module::poll_leaves(ps, r, module_a.label(kSpinResume))) return;
resume:
  // The jump to entry stands for a call with no arguments, and the check there reads this count
  // again.
  ps->nargs = 0;
  goto entry;
}

// A child process of the test notes on its stdout, a byte at a time, how far it has come.

constexpr int kBodyReturned = 99;  // the status of a child whose body ended on its own

// Uses write directly, since a byte left in a stdio buffer would not reach the waiting parent. On
// failure _exit ends the child without running the exit handlers inherited from the test process.
void note() {
  if (write(STDOUT_FILENO, "n", 1) != 1) _exit(1);
}

// ---------------------------------------------------------------------------------------------

const std::vector<std::string> kFullRun = {"init machine_a", "body machine_a", "init machine_c",
                                           "body machine_c"};

class MachineTest : public ::testing::Test {
 protected:
  // The runtime is started once for the whole suite, so its state carries over from test to test.
  static void SetUpTestSuite() {
    test_module::start_once(test_module::link_to<program>, Settings{});
  }
  // Only the log and the chosen failure are reset between tests.
  void SetUp() override {
    run_log.clear();
    failing_init = -1;
  }

  ProcessorState& ps = processor();
};

TEST_F(MachineTest, KernelRunsTheFlaggedModulesInLinkOrderEachInitHookFirst) {
  const Outcome out = run_modules();
  ASSERT_TRUE(out.ok()) << out.error().what();
  EXPECT_EQ(out.result(), kVoid);
  EXPECT_EQ(run_log, kFullRun);
  // The frame pointer is back at the top of the stack, so the run left no frame behind.
  EXPECT_EQ(ps.fp, ps.stack_top);
}

TEST_F(MachineTest, KernelRunsOnlyTheLibrarysModulesWhenAskedTo) {
  // With true only the library's modules run, so none of the three test modules may log anything.
  const Outcome out = run_modules(true);
  ASSERT_TRUE(out.ok()) << out.error().what();
  EXPECT_TRUE(run_log.empty());
}

TEST_F(MachineTest, OnceTheLibraryHasRunEachOfItsGlobalsHoldsItsPrimitive) {
  ASSERT_TRUE(run_modules(true).ok());
  for (const char* name :
       {"rtkernel#", "+", "-", "<=", "rtnumbers#", "newline", "write", "display", "rtio#"}) {
    const GlobalCell* cell = global(name);
    ASSERT_NE(cell, nullptr) << name;
    EXPECT_TRUE(cell->value.is_procedure()) << name;
    EXPECT_TRUE(holds_primitive(*cell)) << name;
  }
}

TEST_F(MachineTest, InterruptServedAtTheKernelsPollChangesNothing) {
  int served = 0;
  // Requested before the run starts, so it is already pending at the first poll. The callback
  // refers to a local variable, which is still alive because the run ends within this test.
  interrupts::request_callback(ps, [&] { ++served; });
  const Outcome out = run_modules();
  ASSERT_TRUE(out.ok()) << out.error().what();
  EXPECT_EQ(served, 1);
  EXPECT_EQ(run_log, kFullRun);
}

TEST_F(MachineTest, FailingInitHookStopsTheRunWithAnErrorNamingTheModule) {
  failing_init = kModuleC;
  const Outcome failed = run_modules();
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().what(), HasSubstr("machine_c"));
  // Module a is complete and c stops after its hook, so the body of a module never runs when its
  // init hook fails.
  EXPECT_EQ(run_log,
            (std::vector<std::string>{"init machine_a", "body machine_a", "init machine_c"}));

  failing_init = -1;
  run_log.clear();
  // A failed run does not spoil the runtime: the next one starts again from module a.
  const Outcome again = run_modules();
  ASSERT_TRUE(again.ok()) << again.error().what();
  EXPECT_EQ(run_log, kFullRun);
}

TEST_F(MachineTest, BottomReturnPointIsAReturnPointOfFrameSizeZero) {
  const Word bottom = bottom_return_point();
  EXPECT_TRUE(bottom.has_subtype(Subtype::kReturn));
  EXPECT_TRUE(frame_info_of(bottom).is_bottom());
}

TEST_F(MachineTest, SignalEndsALoopingProgramAtItsNextPollBySignalWithAMessage) {
  struct Case {
    int signal;
    const char* message;
  };
  for (const Case c : {Case{SIGINT, "*** INTERRUPTED\n"}, Case{SIGTERM, "*** TERMINATED\n"}}) {
    SCOPED_TRACE(c.message);
    test_support::Child child = test_support::Child::fork([] {
      // Sent before the loop is entered. A signal that arrives in between stays pending until the
      // first poll of spin.
      note();
      call(module_a.label(kSpin), {});
      // Reached only if spin returns; the child would then exit with a status instead of dying by
      // the signal, and the check on r.signal would fail.
      return kBodyReturned;
    });
    ASSERT_TRUE(child.await_stdout(1));
    child.send(c.signal);
    const test_support::ChildResult r = child.finish();
    EXPECT_EQ(r.signal, c.signal) << r;
    EXPECT_EQ(r.err, c.message);
  }
}

TEST_F(MachineTest, SecondInterruptBeforeTheFirstIsServedEndsTheProcessAtOnce) {
  // The child never polls: it only waits for signals, and notes each one handled.
  test_support::Child child = test_support::Child::fork([] {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // Blocked before the first byte is sent. Otherwise the signal could be handled between note
    // and sigsuspend, and the child would wait for ever without sending the second byte.
    sigprocmask(SIG_BLOCK, &interrupt, nullptr);
    note();
    sigset_t none;
    sigemptyset(&none);
    for (;;) {
      // Swaps in the empty mask and waits in one step, then returns with SIGINT blocked again once
      // a handler has run.
      sigsuspend(&none);
      note();
    }
    return kBodyReturned;
  });
  ASSERT_TRUE(child.await_stdout(1));
  child.send(SIGINT);
  // The second SIGINT must wait for this byte, because two that are pending together would be
  // merged into one.
  ASSERT_TRUE(child.await_stdout(2));
  child.send(SIGINT);
  const test_support::ChildResult r = child.finish();
  EXPECT_EQ(r.signal, SIGINT) << r;
  // No message is expected, unlike at a poll, as the process ends without reaching one.
  EXPECT_EQ(r.err, "");
}

}  // namespace
