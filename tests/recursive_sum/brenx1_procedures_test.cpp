// The procedures brenx1 and brenx1ab and the module body, run on the runtime: their sums over
// fixnums, flonums and bignums, their errors, and what they do when the globals they call are
// rebound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brenx1_support.h"
#include "child_process.h"
#include "heap.h"
#include "interrupts.h"
#include "print.h"
#include "rt/frame.h"

namespace brenx1_test {
namespace {

using Calls = std::vector<std::vector<std::string>>;

constexpr std::int64_t kLargestFixnum = rt::kFixnumMax;
constexpr std::int64_t kSmallestFixnum = rt::kFixnumMin;
// What some01 holds before a test runs a procedure, so that a store shows.
constexpr rt::Word kSentinel = rt::fixnum(-1);
constexpr rt::Word kNotAProcedure = rt::fixnum(5);
static_assert(kNotAProcedure.bits() == 20);
// Stands for the return point of the procedure's caller (the runtime's, through rt::call) where a
// label number is expected.
constexpr int kCallers = -1;

// The label number of a return point, or kCallers; a failure for any other word.
int label_number(rt::Word return_point) {
  if (return_point == rt::bottom_return_point()) return kCallers;
  const int labels = static_cast<int>(module_descriptor().label_count);
  for (int k = 0; k < labels; ++k) {
    if (label(k) == return_point) return k;
  }
  ADD_FAILURE() << "no label of the module: " << rt::print::to_string(return_point);
  return labels;
}
std::vector<int> return_points(const Spy& s) {
  std::vector<int> numbers;
  for (const SpyCall& c : s.calls) numbers.push_back(label_number(c.r0));
  return numbers;
}

// A number argument: a fixnum or a flonum.
using Number = std::variant<std::int64_t, double>;
rt::Word word_of(Number n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return rt::fixnum(*i);
  return permanent_flonum(std::get<double>(n));
}

// An expected number: a fixnum, a flonum, or an integer beyond the fixnums in decimal.
struct Bignum {
  const char* decimal;
};
using Expected = std::variant<std::int64_t, double, Bignum>;
void expect_number(rt::Word actual, Expected expected) {
  if (const auto* i = std::get_if<std::int64_t>(&expected)) {
    EXPECT_EQ(actual, rt::fixnum(*i)) << rt::print::to_string(actual);
  } else if (const auto* d = std::get_if<double>(&expected)) {
    ASSERT_TRUE(actual.is_flonum()) << rt::print::to_string(actual);
    EXPECT_EQ(actual.flonum_value(), *d);
  } else {
    EXPECT_TRUE(actual.is_bignum()) << rt::print::to_string(actual);
    EXPECT_EQ(rt::print::to_string(actual), std::get<Bignum>(expected).decimal);
  }
}

// Calls a procedure of the module by the value of its global.
rt::Outcome call(const char* procedure, std::initializer_list<rt::Word> arguments) {
  return rt::call(cell(procedure).value, arguments);
}

// ---------------------------------------------------------------------------------------------
// Sums. brenx1 leaves its sum in some01 and returns the void object; brenx1ab returns its sum
// and leaves some01 alone. Each case also runs with a collection at every heap check, which sends
// every inline flonum sum through the heap-limit handler.
//
// A spy stands in for the built-in + (OperatorSpy): the inline sums stay inline, and each call of
// the generic + shows by its return point which fallback took it: the first site (17 in brenx1,
// 30 in brenx1ab) after a fixnum overflow, the second (19, 32) for other mixed operands, and the
// caller's own for the base case of brenx1ab.
struct SumCase {
  const char* name;
  const char* procedure;
  Number n;
  Number acc;
  Expected sum;
  std::vector<int> generic_plus;  // the return point of each call of the generic +, in order
};

void PrintTo(const SumCase& c, std::ostream* os) {
  *os << c.procedure << " " << c.name;
}

const SumCase kSumCases[] = {
    {"ZeroCount", "brenx1", 0, 7, 7, {}},
    {"NegativeCount", "brenx1", -3, 7, 7, {}},
    {"Three", "brenx1", 3, 0, 6, {}},
    {"TenThousand", "brenx1", 10000, 0, 50005000, {}},
    // The generic <= and - at every step; 3.0 + 0 at the second site of +, then inline flonums.
    {"FlonumCount", "brenx1", 3.0, 0, 6.0, {19}},
    // A fixnum and a flonum: the second site of + at every step.
    {"FlonumAcc", "brenx1", 3, 0.5, 6.5, {19, 19, 19}},
    // The first sum overflows into a bignum; the later ones take the second site.
    {"AccOverflows", "brenx1", 3, kLargestFixnum, Bignum{"2305843009213693957"}, {17, 19, 19}},
    {"Ten", "brenx1ab", 10, 0, 55, {}},
    {"ZeroCount", "brenx1ab", 0, 7, 7, {}},
    {"NegativeCount", "brenx1ab", -3, 7, 7, {}},
    // The base case hands a flonum acc to the generic + as 0 + acc, in a tail call.
    {"FlonumAccAtZero", "brenx1ab", 0, 0.5, 0.5, {kCallers}},
    {"Flonums", "brenx1ab", 3.0, 0.0, 6.0, {kCallers}},
    {"FlonumFractions", "brenx1ab", 2.5, 0.5, 5.0, {kCallers}},
    {"FlonumAcc", "brenx1ab", 3, 0.5, 6.5, {32, 32, 32, kCallers}},
    {"AccOverflows", "brenx1ab", 1, kLargestFixnum, Bignum{"2305843009213693952"}, {30, kCallers}},
};

// When the collector runs: as the heap needs it, or at every heap check.
enum class Collecting { kAsNeeded, kAtEveryHeapCheck };

void PrintTo(Collecting c, std::ostream* os) {
  *os << (c == Collecting::kAsNeeded ? "collecting as needed" : "collecting at every heap check");
}

class Brenx1Sums : public testing::TestWithParam<std::tuple<SumCase, Collecting>> {
 protected:
  void TearDown() override { rt::heap::set_stress(rt::processor(), false); }
};

TEST_P(Brenx1Sums, SumFromNDownToOne) {
  const auto& [c, collecting] = GetParam();
  rt::heap::set_stress(rt::processor(), collecting == Collecting::kAtEveryHeapCheck);
  const CellBinding some01(cell("some01"), kSentinel);
  const OperatorSpy plus(cell("+"), 0);
  const rt::Outcome outcome = call(c.procedure, {word_of(c.n), word_of(c.acc)});
  ASSERT_TRUE(outcome.ok()) << outcome.error().what();
  if (std::string(c.procedure) == "brenx1") {
    EXPECT_EQ(outcome.result(), rt::kVoid);
    expect_number(cell("some01").value, c.sum);
  } else {
    EXPECT_EQ(cell("some01").value, kSentinel);
    expect_number(outcome.result(), c.sum);
  }
  EXPECT_EQ(return_points(spy(0)), c.generic_plus);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Brenx1Sums,
    testing::Combine(testing::ValuesIn(kSumCases),
                     testing::Values(Collecting::kAsNeeded, Collecting::kAtEveryHeapCheck)),
    [](const testing::TestParamInfo<Brenx1Sums::ParamType>& p) {
      const SumCase& c = std::get<0>(p.param);
      return std::string(c.procedure) + "_" + c.name +
             (std::get<1>(p.param) == Collecting::kAtEveryHeapCheck ? "_Collecting" : "");
    });

// ---------------------------------------------------------------------------------------------
// Errors. The handlers are handed what the protocol gives them; a spy in front of the handler's
// entry (HandlerSpy) sees it.

// Entered with another argument count, a procedure leaves at once for the wrong-argument-count
// handler, with its entry label as the handler label and the registers as it received them.
TEST(Brenx1Errors, WrongArgumentCountsChangeNothing) {
  struct Case {
    const char* procedure;
    int entry_label;
    std::vector<rt::Word> arguments;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"brenx1", 13, {rt::fixnum(3)}, {"3"}},
      {"brenx1", 13, {rt::fixnum(3), rt::fixnum(0), rt::fixnum(0)}, {"3", "0", "0"}},
      {"brenx1ab", 25, {rt::fixnum(3)}, {"3"}},
      {"brenx1ab", 25, {rt::fixnum(3), rt::fixnum(0), rt::fixnum(0)}, {"3", "0", "0"}},
      {"brenx1#", 1, {rt::fixnum(3)}, {"3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.procedure << " with " << c.arguments.size());
    reset_spies();
    const HandlerSpy handler(rt::Handler::kWrongArgCount, 0);
    const CellBinding some01(cell("some01"), kSentinel);
    rt::Outcome outcome;
    const std::string printed = captured_output([&] {
      const rt::Word p = cell(c.procedure).value;
      switch (c.arguments.size()) {
        case 1:
          outcome = rt::call(p, {c.arguments[0]});
          break;
        default:
          outcome = rt::call(p, {c.arguments[0], c.arguments[1], c.arguments[2]});
          break;
      }
    });
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind(), rt::ErrorKind::kWrongArgCount);
    EXPECT_EQ(cell("some01").value, kSentinel);
    EXPECT_EQ(printed, "");
    ASSERT_EQ(spy(0).calls.size(), 1u);
    const SpyCall& handed = spy(0).calls[0];
    EXPECT_EQ(handed.handler_label, label(c.entry_label));
    EXPECT_EQ(handed.r0, rt::bottom_return_point());
    EXPECT_EQ(handed.r4, label(c.entry_label));
    EXPECT_EQ(handed.fp, rt::processor().stack_top);
    EXPECT_EQ(handed.nargs, static_cast<std::int64_t>(c.arguments.size()));
    EXPECT_EQ(handed.arguments, c.shown);
  }
}

// A global called by the procedures holding the fixnum 5 (the word 20): the non-procedure handler
// is handed the cell as the handler global and the word in R4, with the call's arguments, return
// point and frame; the error names the global.
TEST(Brenx1Errors, CalledGlobalHoldingNoProcedureIsReported) {
  struct Case {
    const char* global;
    const char* procedure;
    std::int64_t n, acc;
    int return_point;                    // a label, or kCallers for a tail call
    std::vector<std::string> arguments;  // as the call passes them
  };
  const Case cases[] = {
      {"<=", "brenx1", 3, 0, 14, {"3", "0"}},
      {"-", "brenx1", 3, 0, 22, {"3", "1"}},
      {"+", "brenx1", 3, 0, 17, {"3", "0"}},
      {"+", "brenx1ab", 0, 7, kCallers, {"0", "7"}},
      {"brenx1", "brenx1", 3, 0, kCallers, {"2", "3"}},
      {"brenx1ab", "brenx1ab", 3, 0, kCallers, {"2", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.global << " in " << c.procedure);
    reset_spies();
    const HandlerSpy handler(rt::Handler::kNotProcedure, 0);
    const rt::Word procedure = cell(c.procedure).value;
    const CellBinding rebound(cell(c.global), kNotAProcedure);
    const rt::Outcome outcome = rt::call(procedure, {rt::fixnum(c.n), rt::fixnum(c.acc)});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind(), rt::ErrorKind::kNotProcedure);
    EXPECT_THAT(outcome.error().what(), testing::HasSubstr(c.global));
    ASSERT_EQ(spy(0).calls.size(), 1u);
    const SpyCall& handed = spy(0).calls[0];
    EXPECT_EQ(handed.handler_global, &cell(c.global));
    EXPECT_EQ(handed.r4, kNotAProcedure);
    EXPECT_EQ(label_number(handed.r0), c.return_point);
    EXPECT_EQ(handed.nargs, 2);
    EXPECT_EQ(handed.arguments, c.arguments);
    // A generic call is made from an eight-word frame; a tail call from the entry frame pointer.
    const std::ptrdiff_t frame_words = c.return_point == kCallers ? 0 : 8;
    EXPECT_EQ(handed.fp, rt::processor().stack_top - frame_words);
  }
}

// ---------------------------------------------------------------------------------------------
// Rebound operators: while an operator's global holds another procedure, that procedure is
// called for every application, with the operands that the built-in one would get.
struct Rebinding {
  const char* name;
  const char* operator_name;
  rt::Word (*answer)(rt::Word, rt::Word, int);
  const char* procedure;
  std::int64_t n, acc;
  Expected sum;  // some01 for brenx1, the result for brenx1ab
  Calls calls;
};

void PrintTo(const Rebinding& c, std::ostream* os) {
  *os << c.name;
}

rt::Word empty_list(rt::Word, rt::Word, int) {
  return rt::kEmptyList;
}
// False once, the empty list afterwards.
rt::Word false_once(rt::Word, rt::Word, int call) {
  return call == 0 ? rt::kFalse : rt::kEmptyList;
}

const Rebinding kRebindings[] = {
    {"PlusInBrenx1", "+", fixnum_sum, "brenx1", 3, 0, 6, {{"3", "0"}, {"2", "3"}, {"1", "5"}}},
    // brenx1ab's base case calls it too, with 0 and acc, though acc is a fixnum.
    {"PlusInBrenx1ab",
     "+",
     fixnum_sum,
     "brenx1ab",
     3,
     0,
     6,
     {{"3", "0"}, {"2", "3"}, {"1", "5"}, {"0", "6"}}},
    {"MinusInBrenx1ab", "-", fixnum_difference, "brenx1ab", 2, 0, 3, {{"2", "1"}, {"1", "1"}}},
    // Any answer but false is true: the base case at once.
    {"LessOrEqualAnsweringEmptyList", "<=", empty_list, "brenx1", 5, 7, 7, {{"5", "0"}}},
    {"LessOrEqualAnsweringEmptyListAb", "<=", empty_list, "brenx1ab", 5, 7, 7, {{"5", "0"}}},
    // The smallest fixnum reaches -: n - 1 overflows and goes to the generic -.
    {"SmallestFixnumReachesMinus",
     "<=",
     false_once,
     "brenx1ab",
     kSmallestFixnum,
     0,
     kSmallestFixnum,
     {{"-2305843009213693952", "0"}, {"-2305843009213693953", "0"}}},
};

class Brenx1Rebound : public testing::TestWithParam<Rebinding> {};

TEST_P(Brenx1Rebound, RebindingIsCalledAtEveryApplication) {
  const Rebinding& c = GetParam();
  spy(0).answer = c.answer;
  const CellBinding some01(cell("some01"), kSentinel);
  const CellBinding rebound(cell(c.operator_name), spy_procedure(0));
  const rt::Outcome outcome = call(c.procedure, {rt::fixnum(c.n), rt::fixnum(c.acc)});
  ASSERT_TRUE(outcome.ok()) << outcome.error().what();
  expect_number(std::string(c.procedure) == "brenx1" ? cell("some01").value : outcome.result(),
                c.sum);
  EXPECT_EQ(spy(0).arguments(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, Brenx1Rebound, testing::ValuesIn(kRebindings),
                         [](const testing::TestParamInfo<Rebinding>& p) {
                           return std::string(p.param.name);
                         });

// The self call reads brenx1's global afresh: rebound to brenx1ab, the recursion goes on there,
// which returns its sum and never stores into some01.
TEST(Brenx1Rebound, SelfCallGoesToTheGlobalsNewValue) {
  const rt::Word brenx1 = cell("brenx1").value;
  const CellBinding some01(cell("some01"), kSentinel);
  const CellBinding rebound(cell("brenx1"), cell("brenx1ab").value);
  const rt::Outcome outcome = rt::call(brenx1, {rt::fixnum(3), rt::fixnum(0)});
  ASSERT_TRUE(outcome.ok()) << outcome.error().what();
  EXPECT_EQ(outcome.result(), rt::fixnum(6));
  EXPECT_EQ(cell("some01").value, kSentinel);
}

// A return to a return point of brenx1's own block: the generic <= (a spy that puts the built-in
// <= back and calls brenx1 itself, with R0 as it came) runs a whole inner summation, which returns
// to label 14, within brenx1's host function. The outer step takes that answer, the void object,
// as true: some01 holds the inner sum and then the outer acc.
TEST(Brenx1Rebound, AReturnToAReturnPointOfItsOwnBlockGoesOnThere) {
  reset_spies();
  const rt::Word brenx1 = cell("brenx1").value;
  rt::GlobalCell& at_most = cell("<=");
  spy(0).tail_call = brenx1;
  spy(0).on_call = [&at_most](rt::ProcessorState&, int) { at_most.value = at_most.primitive; };
  const CellBinding some01(cell("some01"), kSentinel);
  const CellBinding rebound(at_most, spy_procedure(0));
  const rt::Outcome outcome = rt::call(brenx1, {rt::fixnum(3), rt::fixnum(7)});
  ASSERT_TRUE(outcome.ok()) << outcome.error().what();
  EXPECT_EQ(outcome.result(), rt::kVoid);
  EXPECT_EQ(cell("some01").value, rt::fixnum(7));
  EXPECT_EQ(rt::processor().fp, rt::processor().stack_top);  // every frame popped
  EXPECT_EQ(return_points(spy(0)), std::vector<int>{14});
  EXPECT_EQ(spy(0).arguments(), (Calls{{"3", "0"}}));
}

// An interrupt asked for during every generic call is served at the next stack poll (before the
// next generic call, before the self call, before the base case's call of +): the sums do not
// change.
TEST(Brenx1Interrupts, InterruptAtEveryPollChangesNothing) {
  struct Case {
    const char* procedure;
    Number acc;
    Expected sum;
  };
  const Case cases[] = {{"brenx1", 0, 10}, {"brenx1ab", 0, 10}, {"brenx1ab", 0.5, 10.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure);
    reset_spies();
    spy(0).answer = fixnum_at_or_below;
    spy(1).answer = fixnum_difference;
    spy(2).answer = fixnum_sum;
    for (int i = 0; i < kSpyCount; ++i) spy(i).on_call = raise_interrupt;
    const bool flonum_acc = std::holds_alternative<double>(c.acc);
    const CellBinding some01(cell("some01"), kSentinel);
    const CellBinding le(cell("<="), spy_procedure(0));
    const CellBinding minus(cell("-"), spy_procedure(1));
    // With a flonum acc, + stays the built-in one: its second site is polled after the call of -.
    const CellBinding plus(cell("+"), flonum_acc ? cell("+").value : spy_procedure(2));
    rt::processor().stack_trip_limit.store(rt::processor().stack_top);
    const rt::Outcome outcome = call(c.procedure, {rt::fixnum(4), word_of(c.acc)});
    ASSERT_TRUE(outcome.ok()) << outcome.error().what();
    expect_number(std::string(c.procedure) == "brenx1" ? cell("some01").value : outcome.result(),
                  c.sum);
    EXPECT_EQ(spy(0).calls.size(), 5u);
    EXPECT_EQ(spy(1).calls.size(), 4u);
  }
}

// ---------------------------------------------------------------------------------------------
// The self tail calls: made from the entry frame pointer with R0 unchanged, so the recursion runs
// in constant stack depth, and, while the global holds the procedure itself, as a jump within its
// host function.

// A spy in the procedure's global sees every self call, and passes it on to the procedure.
TEST(Brenx1TailCalls, EverySelfCallIsMadeFromTheEntryFramePointerWithTheCallersReturnPoint) {
  struct Case {
    const char* procedure;
    std::int64_t n;
  };
  for (const Case c : {Case{"brenx1", 10000}, Case{"brenx1ab", 10}}) {
    SCOPED_TRACE(c.procedure);
    reset_spies();
    const rt::Word procedure = cell(c.procedure).value;
    spy(0).tail_call = procedure;
    const CellBinding some01(cell("some01"), kSentinel);
    const CellBinding rebound(cell(c.procedure), spy_procedure(0));
    const rt::Outcome outcome = rt::call(procedure, {rt::fixnum(c.n), rt::fixnum(0)});
    ASSERT_TRUE(outcome.ok()) << outcome.error().what();
    const std::vector<SpyCall>& calls = spy(0).calls;
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(c.n));
    // The first entry, from rt::call, is at the top of the empty stack.
    std::int64_t acc = 0;
    for (std::int64_t i = 0; i < c.n; ++i) {
      const std::int64_t n = c.n - i;
      acc += n;
      const SpyCall& self_call = calls[static_cast<std::size_t>(i)];
      const std::vector<std::string> arguments = {std::to_string(n - 1), std::to_string(acc)};
      if (self_call.fp != rt::processor().stack_top || self_call.r0 != rt::bottom_return_point() ||
          self_call.nargs != 2 || self_call.arguments != arguments) {
        ADD_FAILURE() << "self call " << i << ": frame pointer " << self_call.fp << " (entry "
                      << rt::processor().stack_top << "), return point "
                      << rt::print::to_string(self_call.r0) << ", argument count "
                      << self_call.nargs << ", arguments "
                      << testing::PrintToString(self_call.arguments);
        break;
      }
    }
  }
}

// While brenx1's global holds brenx1, its self calls stay within its host function: the caller's
// return point runs at the same machine-stack depth after one self call, two or ten thousand. (A
// transfer that the compiler turns into a jump, as an optimised build may, nests nothing either;
// a debug build shows a self call that leaves its host function.)
TEST(Brenx1TailCalls, SelfCallsNestNoHostFunctionCall) {
  const rt::Word caller = caller_procedure(cell("brenx1"));
  const CellBinding some01(cell("some01"), kSentinel);
  std::vector<std::ptrdiff_t> depths;
  for (const std::int64_t n : {1, 2, 10000}) {
    const rt::Outcome outcome = rt::call(caller, {rt::fixnum(n), rt::fixnum(0)});
    ASSERT_TRUE(outcome.ok()) << outcome.error().what();
    EXPECT_EQ(cell("some01").value, rt::fixnum(n * (n + 1) / 2));
    depths.push_back(caller_depth_at_return());
  }
  EXPECT_THAT(depths, testing::Each(depths.front()));
}

// ---------------------------------------------------------------------------------------------
// The module body, run once at start-up with the console captured.
std::string golden() {
  return test_support::read_file(BRENX1_GOLDEN);
}

TEST(Brenx1Body, PrintsTheTwoSumsAndBindsTheGlobals) {
  const Startup& s = startup();
  ASSERT_TRUE(s.body_outcome.ok()) << s.body_outcome.error().what();
  ASSERT_EQ(golden().size(), 15u) << "damaged golden file " << BRENX1_GOLDEN;
  EXPECT_EQ(s.body_output, golden());
  EXPECT_EQ(cell("some01").value, rt::fixnum(50005000));
  EXPECT_EQ(cell("brenx1").value, label(13));
  EXPECT_EQ(cell("brenx1ab").value, label(25));
}

// display holding no procedure: what was printed before stays, and the error follows.
TEST(Brenx1Body, DisplayHoldingNoProcedureStopsAfterElevenBytes) {
  const CellBinding rebound(cell("display"), kNotAProcedure);
  rt::Outcome outcome;
  const std::string printed =
      captured_output([&] { outcome = rt::call(cell("brenx1#").value, {}); });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind(), rt::ErrorKind::kNotProcedure);
  EXPECT_EQ(printed, "\n50005000\n\n");
}

// An interrupt asked for before the body runs is served at its first poll, with its frame pushed.
TEST(Brenx1Body, InterruptAtTheFirstPollChangesNothing) {
  rt::processor().stack_trip_limit.store(rt::processor().stack_top);
  rt::Outcome outcome;
  const std::string printed =
      captured_output([&] { outcome = rt::call(cell("brenx1#").value, {}); });
  ASSERT_TRUE(outcome.ok()) << outcome.error().what();
  EXPECT_EQ(printed, golden());
}

// An interrupt asked for during the call at label 9 is served at the body's last poll, at label
// 10 with label 11 as the resume label, while the body's frame is still pushed; the output and
// the final tail call of newline are as without it.
TEST(Brenx1Body, InterruptAtTheLastPollIsServedThereAndChangesNothing) {
  Spy& newline = spy(0);
  newline.tail_call = cell("newline").value;
  int served = 0;
  rt::Word resume_label;
  rt::Word saved_r0;
  newline.on_call = [&](rt::ProcessorState& ps, int call) {
    if (call != 3) return;  // the fourth newline, made at label 9, returns to label 10
    rt::interrupts::request_callback(ps, [&] {
      ++served;
      // The body's frame is four words; the handler words are its slots 5 to 10.
      saved_r0 = *rt::frame_slot(ps.stack_top, 5);
      resume_label = *rt::frame_slot(ps.stack_top, 10);
    });
  };
  rt::Outcome outcome;
  const std::string printed = captured_output([&] {
    const CellBinding rebound(cell("newline"), spy_procedure(0));
    outcome = rt::call(cell("brenx1#").value, {});
  });
  ASSERT_TRUE(outcome.ok()) << outcome.error().what();
  EXPECT_EQ(printed, golden());
  EXPECT_EQ(cell("some01").value, rt::fixnum(50005000));
  EXPECT_EQ(served, 1);
  EXPECT_EQ(resume_label, label(11));
  EXPECT_EQ(saved_r0, rt::bottom_return_point());
  ASSERT_EQ(newline.calls.size(), 5u);
  EXPECT_EQ(newline.calls[3].r0, label(10));
  // The last newline is a tail call from the popped frame: it returns to the body's caller.
  EXPECT_EQ(newline.calls[4].r0, rt::bottom_return_point());
  EXPECT_EQ(newline.calls[4].fp, rt::processor().stack_top);
}

}  // namespace
}  // namespace brenx1_test
