// The brenx1 module under pressure, each case in a child process of its own: interrupts sent to
// a long tail loop, and the flonum and bignum loops under many small heap settings.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "brenx1_module.h"
#include "child_process.h"
#include "console.h"
#include "heap.h"
#include "print.h"
#include "rt/value.h"
#include "runtime.h"

namespace {

using test_support::Child;
using test_support::ChildResult;

// Child side: starts the runtime with `settings` and runs the module body, which binds the
// module's procedures and prints its report.
void start_program(const rt::Settings& settings) {
  if (rt::start(___LNK_brenx1__, settings).has_value()) std::_Exit(90);
  if (!rt::run_modules().ok()) std::_Exit(91);
}

rt::Outcome call_global(const char* name, rt::Word n, rt::Word acc) {
  return rt::call(rt::global(name)->value, {n, acc});
}

const std::string kReport = "\n50005000\n\n55\n\n";

struct SignalCase {
  const char* name;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class Interrupted : public testing::TestWithParam<SignalCase> {};

// An interrupt sent while brenx1 loops is served at its next poll: what was printed (and what is
// still buffered) comes out, a message goes to stderr, and the process dies by that signal.
TEST_P(Interrupted, LongTailLoopDiesByTheSignalWithItsOutputFlushed) {
  const int signal = GetParam().signal;
  Child child = Child::fork([] {
    start_program(rt::Settings{});
    std::string error;
    if (!rt::console::flush(&error)) return 93;  // the report reaches the parent now
    rt::console::write("buffered");
    call_global("brenx1", rt::fixnum(rt::kFixnumMax), rt::fixnum(0));
    return 92;  // the loop does not end on its own
  });
  ASSERT_TRUE(child.await_stdout(kReport.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  child.send(signal);
  const ChildResult f = child.finish();
  EXPECT_EQ(f.signal, signal) << f;
  EXPECT_EQ(f.out, kReport + "buffered");
  EXPECT_FALSE(f.err.empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Values(SignalCase{"Sigint", SIGINT},
                                         SignalCase{"Sigterm", SIGTERM}),
                         [](const testing::TestParamInfo<SignalCase>& p) {
                           return std::string(p.param.name);
                         });

// What a child reports of one run under a small heap.
enum ChildStatus : int {
  kRightResult = 0,
  kHeapOverflow = 3,
  kWrongResult = 4,
  kOtherError = 5,
};

struct SweepCase {
  const char* name;
  bool flonums;  // a flonum loop, or a bignum loop
};

void PrintTo(const SweepCase& c, std::ostream* os) {
  *os << c.name;
}

class HeapSweep : public testing::TestWithParam<SweepCase> {};

// Every heap setting either gives the right sum or ends in the heap-overflow error: never a
// crash, never a wrong result.
TEST_P(HeapSweep, RightResultOrHeapOverflow) {
  const SweepCase c = GetParam();
  constexpr std::int64_t kSteps = 3000;
  constexpr std::int64_t kSum = kSteps * (kSteps + 1) / 2;
  bool some_succeeded = false;
  for (std::size_t kib : {1, 2, 4, 8, 16, 32, 64, 128, 256, 1024, 4096}) {
    const ChildResult f = test_support::run_in_child([&] {
      rt::Settings settings;
      settings.max_heap_bytes = kib * 1024;
      start_program(settings);
      const rt::Word n =
          c.flonums ? rt::heap::allocate_permanent(rt::Subtype::kFlonum, 8) : rt::fixnum(kSteps);
      const rt::Word acc = c.flonums ? rt::heap::allocate_permanent(rt::Subtype::kFlonum, 8)
                                     : rt::fixnum(rt::kFixnumMax);
      if (c.flonums) {
        n.body()[0] = rt::Word::from_bits(std::bit_cast<std::uint64_t>(double{kSteps}));
        acc.body()[0] = rt::Word::from_bits(std::bit_cast<std::uint64_t>(0.0));
      }
      const rt::Outcome outcome = call_global("brenx1", n, acc);
      if (!outcome.ok()) {
        return outcome.error().kind() == rt::ErrorKind::kHeapOverflow ? kHeapOverflow : kOtherError;
      }
      const std::string got = rt::print::to_string(rt::global("some01")->value);
      const std::string want = c.flonums ? std::to_string(kSum) + "." : "2305843009218195451";
      return got == want ? kRightResult : kWrongResult;
    });
    EXPECT_EQ(f.signal, 0) << kib << " KiB: " << f;
    EXPECT_TRUE(f.status == kRightResult || f.status == kHeapOverflow) << kib << " KiB: " << f;
    some_succeeded = some_succeeded || f.status == kRightResult;
  }
  EXPECT_TRUE(some_succeeded);
}

INSTANTIATE_TEST_SUITE_P(Loops, HeapSweep,
                         testing::Values(SweepCase{"Flonums", true}, SweepCase{"Bignums", false}),
                         [](const testing::TestParamInfo<SweepCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
