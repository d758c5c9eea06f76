// The procedures brenx1 and brenx1ab and the module body, run on the runtime: their sums over
// fixnums, flonums and bignums, their errors, and what they do when the globals they call are
// rebound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brenx1_support.h"
#include "heap.h"
#include "print.h"

namespace brenx1_test {
namespace {

using Calls = std::vector<std::pair<std::string, std::string>>;

constexpr std::int64_t kLargestFixnum = rt::kFixnumMax;
constexpr std::int64_t kSmallestFixnum = rt::kFixnumMin;
// What some01 holds before a test runs a procedure, so that a store shows.
constexpr rt::Word kSentinel = rt::fixnum(-1);
constexpr rt::Word kNotAProcedure = rt::fixnum(5);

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
struct SumCase {
  const char* name;
  const char* procedure;
  Number n;
  Number acc;
  Expected sum;
};

void PrintTo(const SumCase& c, std::ostream* os) {
  *os << c.procedure << " " << c.name;
}

const SumCase kSumCases[] = {
    {"ZeroCount", "brenx1", 0, 7, 7},
    {"NegativeCount", "brenx1", -3, 7, 7},
    {"Three", "brenx1", 3, 0, 6},
    {"TenThousand", "brenx1", 10000, 0, 50005000},
    // The generic <= and - at every step; 3.0 + 0 at the second site of +, then inline flonums.
    {"FlonumCount", "brenx1", 3.0, 0, 6.0},
    // A fixnum and a flonum: the second site of + at every step.
    {"FlonumAcc", "brenx1", 3, 0.5, 6.5},
    // The first sum overflows into a bignum; the later ones take the second site.
    {"AccOverflows", "brenx1", 3, kLargestFixnum, Bignum{"2305843009213693957"}},
    {"Ten", "brenx1ab", 10, 0, 55},
    {"ZeroCount", "brenx1ab", 0, 7, 7},
    {"NegativeCount", "brenx1ab", -3, 7, 7},
    // The base case hands a flonum acc to the generic + as 0 + acc.
    {"FlonumAccAtZero", "brenx1ab", 0, 0.5, 0.5},
    {"Flonums", "brenx1ab", 3.0, 0.0, 6.0},
    {"FlonumFractions", "brenx1ab", 2.5, 0.5, 5.0},
    {"AccOverflows", "brenx1ab", 1, kLargestFixnum, Bignum{"2305843009213693952"}},
};

class Brenx1Sums : public testing::TestWithParam<std::tuple<SumCase, bool>> {
 protected:
  void TearDown() override { rt::heap::set_stress(rt::processor(), false); }
};

TEST_P(Brenx1Sums, SumFromNDownToOne) {
  const auto& [c, collect_at_every_heap_check] = GetParam();
  rt::heap::set_stress(rt::processor(), collect_at_every_heap_check);
  const CellBinding some01(cell("some01"), kSentinel);
  const rt::Outcome outcome = call(c.procedure, {word_of(c.n), word_of(c.acc)});
  ASSERT_TRUE(outcome.ok()) << outcome.error().what();
  if (std::string(c.procedure) == "brenx1") {
    EXPECT_EQ(outcome.result(), rt::kVoid);
    expect_number(cell("some01").value, c.sum);
  } else {
    EXPECT_EQ(cell("some01").value, kSentinel);
    expect_number(outcome.result(), c.sum);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Brenx1Sums,
                         testing::Combine(testing::ValuesIn(kSumCases), testing::Bool()),
                         [](const testing::TestParamInfo<Brenx1Sums::ParamType>& p) {
                           const SumCase& c = std::get<0>(p.param);
                           return std::string(c.procedure) + "_" + c.name +
                                  (std::get<1>(p.param) ? "_Collecting" : "");
                         });

// ---------------------------------------------------------------------------------------------
// Errors.
TEST(Brenx1Errors, WrongArgumentCountsChangeNothing) {
  struct Case {
    const char* procedure;
    std::vector<rt::Word> arguments;
  };
  const Case cases[] = {
      {"brenx1", {rt::fixnum(3)}},   {"brenx1", {rt::fixnum(3), rt::fixnum(0), rt::fixnum(0)}},
      {"brenx1ab", {rt::fixnum(3)}}, {"brenx1ab", {rt::fixnum(3), rt::fixnum(0), rt::fixnum(0)}},
      {"brenx1#", {rt::fixnum(3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.procedure << " with " << c.arguments.size());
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
  }
}

// A global called by the procedures holding the fixnum 5: the error names it.
TEST(Brenx1Errors, CalledGlobalHoldingNoProcedureIsReported) {
  struct Case {
    const char* global;
    const char* procedure;
    std::int64_t n, acc;
  };
  const Case cases[] = {
      {"<=", "brenx1", 3, 0},  {"-", "brenx1", 3, 0},      {"+", "brenx1", 3, 0},
      {"+", "brenx1ab", 0, 7}, {"brenx1", "brenx1", 3, 0}, {"brenx1ab", "brenx1ab", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.global << " in " << c.procedure);
    const rt::Word procedure = cell(c.procedure).value;
    const CellBinding rebound(cell(c.global), kNotAProcedure);
    const rt::Outcome outcome = rt::call(procedure, {rt::fixnum(c.n), rt::fixnum(c.acc)});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind(), rt::ErrorKind::kNotProcedure);
    EXPECT_THAT(outcome.error().what(), testing::HasSubstr(c.global));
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

class Brenx1Rebound : public testing::TestWithParam<Rebinding> {
 protected:
  void SetUp() override { reset_spies(); }
  void TearDown() override { reset_spies(); }
};

TEST_P(Brenx1Rebound, RebindingIsCalledAtEveryApplication) {
  const Rebinding& c = GetParam();
  spy(0).answer = c.answer;
  const CellBinding some01(cell("some01"), kSentinel);
  const CellBinding rebound(cell(c.operator_name), spy_procedure(0));
  const rt::Outcome outcome = call(c.procedure, {rt::fixnum(c.n), rt::fixnum(c.acc)});
  ASSERT_TRUE(outcome.ok()) << outcome.error().what();
  expect_number(std::string(c.procedure) == "brenx1" ? cell("some01").value : outcome.result(),
                c.sum);
  EXPECT_EQ(spy(0).calls, c.calls);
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
    for (int i = 0; i < kSpyCount; ++i) spy(i).raise_interrupt = true;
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
  reset_spies();
}

// ---------------------------------------------------------------------------------------------
// The module body, run once at start-up with the console captured.
std::string golden() {
  std::ifstream in(BRENX1_GOLDEN, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

}  // namespace
}  // namespace brenx1_test
