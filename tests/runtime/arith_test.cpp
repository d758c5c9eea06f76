// Generic arithmetic checked against GMP (exact cases) and IEEE double arithmetic (inexact
// cases) over a cross product of boundary values, with and without a collection at every
// allocation; and its wrong-type errors.
#include "arith.h"

#include <gmp.h>
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "errors.h"
#include "heap.h"
#include "number_values.h"
#include "rt/layout.h"

namespace rt {
namespace {

using testing::exact_value;
using testing::make_exact;
using testing::power_of_two;
using testing::test_processor;

// A number of the test tables: exact (a GMP integer) or inexact (a double).
using Number = std::variant<mpz_class, double>;

bool is_exact(const Number& n) {
  return std::holds_alternative<mpz_class>(n);
}

std::string describe(const Number& n) {
  if (is_exact(n)) return std::get<mpz_class>(n).get_str();
  return std::to_string(std::get<double>(n)) + " (double)";
}

Word make_number(const Number& n) {
  if (is_exact(n)) return make_exact(std::get<mpz_class>(n));
  return heap::make_flonum(test_processor(), std::get<double>(n));
}

// The nearest double to an exact integer, by the C library's correctly rounded decimal reader.
double nearest_double(const mpz_class& n) {
  return std::strtod(n.get_str().c_str(), nullptr);
}

double as_double(const Number& n) {
  return is_exact(n) ? nearest_double(std::get<mpz_class>(n)) : std::get<double>(n);
}

// a <= b by exact rational comparison; never true for a NaN.
bool reference_at_most(const Number& a, const Number& b) {
  if (is_exact(a) && is_exact(b)) return std::get<mpz_class>(a) <= std::get<mpz_class>(b);
  const auto value = [](const Number& n) -> std::variant<mpq_class, double> {
    if (is_exact(n)) return mpq_class(std::get<mpz_class>(n));
    const double d = std::get<double>(n);
    if (std::isfinite(d)) return mpq_class(d);  // exact: every finite double is a rational
    return d;
  };
  const auto x = value(a);
  const auto y = value(b);
  if (std::holds_alternative<double>(x) || std::holds_alternative<double>(y)) {
    // An infinity or a NaN on one side at least: the doubles decide (NaN: false).
    const double dx = std::holds_alternative<double>(x) ? std::get<double>(x) : 0.0;
    const double dy = std::holds_alternative<double>(y) ? std::get<double>(y) : 0.0;
    if (std::isnan(dx) || std::isnan(dy)) return false;
    if (std::holds_alternative<double>(x) && std::holds_alternative<double>(y)) return dx <= dy;
    return std::holds_alternative<double>(x) ? dx < 0 : dy > 0;
  }
  return std::get<mpq_class>(x) <= std::get<mpq_class>(y);
}

std::vector<Number> boundary_numbers() {
  const mpz_class fixnum_max = power_of_two(61) - 1;
  const mpz_class fixnum_min = -power_of_two(61);
  mpz_class three_to_100;
  mpz_ui_pow_ui(three_to_100.get_mpz_t(), 3, 100);
  const double inf = std::numeric_limits<double>::infinity();
  return {
      mpz_class(0),
      mpz_class(1),
      mpz_class(-1),
      fixnum_max,
      fixnum_max - 1,
      fixnum_max + 1,  // the smallest positive bignum
      fixnum_min,
      fixnum_min + 1,
      fixnum_min - 1,    // the largest negative bignum
      power_of_two(53),  // every integer up to here has an exact double
      power_of_two(53) + 1,
      -power_of_two(53) - 1,
      power_of_two(62),
      -power_of_two(62),
      power_of_two(63) - 1,
      power_of_two(63),
      power_of_two(64) - 1,
      power_of_two(64),
      -power_of_two(64),
      power_of_two(64) + 1,
      power_of_two(128) - 1,
      -power_of_two(128),
      power_of_two(200) + 12345,
      power_of_two(200) + power_of_two(147),      // a tie between two doubles: to even, down
      power_of_two(200) + power_of_two(147) + 1,  // just above the tie: up
      -three_to_100,
      mpz_class("1" + std::string(40, '0')),
      power_of_two(1024) - power_of_two(970),  // rounds up to 2^1024: an infinity as a double
      0.5,
      -0.0,
      -2.5,
      std::ldexp(1.0, 53) - 1,
      std::ldexp(1.0, 53),
      std::ldexp(1.0, 53) + 2,  // the next double above 2^53
      -std::ldexp(1.0, 53),
      std::ldexp(1.0, 61),
      std::ldexp(1.0, 64),
      1e300,
      std::numeric_limits<double>::max(),
      inf,
      -inf,
      std::numeric_limits<double>::quiet_NaN(),
  };
}

// The operands live in slots registered as roots, so that a collection moves them safely.
class ArithmeticTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ps_ = &test_processor();
    heap::set_stress(*ps_, GetParam());
    numbers_ = boundary_numbers();
    slots_.reserve(numbers_.size());
    for (const Number& n : numbers_) {
      slots_.push_back(make_number(n));
      roots_.push_back(std::make_unique<heap::Root>(&slots_.back()));
    }
  }
  void TearDown() override { heap::set_stress(*ps_, false); }

  // Checks one result against the reference value of (op a b).
  static void expect_result(Word result, const Number& a, const Number& b, bool subtract) {
    const std::string call =
        std::string(subtract ? "(- " : "(+ ") + describe(a) + " " + describe(b) + ")";
    if (is_exact(a) && is_exact(b)) {
      const mpz_class& x = std::get<mpz_class>(a);
      const mpz_class& y = std::get<mpz_class>(b);
      const mpz_class expected = subtract ? mpz_class(x - y) : mpz_class(x + y);
      EXPECT_EQ(exact_value(result).get_str(), expected.get_str()) << call;
      return;
    }
    ASSERT_TRUE(result.is_flonum()) << call << ": an exact result";
    const double expected = subtract ? as_double(a) - as_double(b) : as_double(a) + as_double(b);
    const double actual = result.flonum_value();
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(actual)) << call << " gave " << actual;
    } else {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(actual), std::bit_cast<std::uint64_t>(expected))
          << call << " gave " << actual << ", not " << expected;
    }
  }

  ProcessorState* ps_ = nullptr;
  std::vector<Number> numbers_;
  std::vector<Word> slots_;
  std::vector<std::unique_ptr<heap::Root>> roots_;
};

TEST_P(ArithmeticTest, SumsAndDifferencesMatchTheReference) {
  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    for (std::size_t j = 0; j < numbers_.size(); ++j) {
      expect_result(arith::add(*ps_, slots_[i], slots_[j]), numbers_[i], numbers_[j], false);
      expect_result(arith::subtract(*ps_, slots_[i], slots_[j]), numbers_[i], numbers_[j], true);
    }
  }
}

TEST_P(ArithmeticTest, ComparisonsMatchTheExactReference) {
  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    for (std::size_t j = 0; j < numbers_.size(); ++j) {
      EXPECT_EQ(arith::less_or_equal(slots_[i], slots_[j]),
                reference_at_most(numbers_[i], numbers_[j]))
          << "(<= " << describe(numbers_[i]) << " " << describe(numbers_[j]) << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Heap, ArithmeticTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "CollectingAtEveryAllocation" : "Plain";
                         });

// The comparisons where rounding an exact integer to a double would give the wrong answer.
TEST(ExactInexactComparison, IsExactWhereRoundingWouldMislead) {
  struct Case {
    Number a;
    Number b;
    bool at_most;
  };
  const Case cases[] = {
      {power_of_two(61), std::ldexp(1.0, 61), true},  // equal: a bignum and its double
      {std::ldexp(1.0, 61), power_of_two(61), true},
      {power_of_two(53) + 1, std::ldexp(1.0, 53), false},  // 2^53 + 1 rounds to 2^53
      {std::ldexp(1.0, 53), power_of_two(53) + 1, true},
      {power_of_two(64) + 1, std::ldexp(1.0, 64), false},
      {mpz_class(0), -0.0, true},
      {-0.0, mpz_class(0), true},
      {mpz_class(1), 0.5, false},
      {power_of_two(1100), std::numeric_limits<double>::infinity(), true},
      {-std::numeric_limits<double>::infinity(), -power_of_two(1100), true},
      {mpz_class(0), std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::quiet_NaN(), mpz_class(0), false},
  };
  for (const Case& c : cases) {
    const Word a = make_number(c.a);
    const Word b = make_number(c.b);
    EXPECT_EQ(arith::less_or_equal(a, b), c.at_most)
        << "(<= " << describe(c.a) << " " << describe(c.b) << ")";
  }
}

// A fake number of a kind that no operation supports.
Word make_ratnum() {
  return heap::allocate(test_processor(), Subtype::kRatnum, 2 * sizeof(Word));
}

alignas(8) auto string_x = make_permanent_string("x");

TEST(ArithmeticErrors, NonNumbersRaiseWrongTypeNamingTheCall) {
  ProcessorState& ps = test_processor();
  using Operation = std::function<void(Word, Word)>;
  const Operation plus = [&ps](Word a, Word b) { arith::add(ps, a, b); };
  const Operation minus = [&ps](Word a, Word b) { arith::subtract(ps, a, b); };
  const Operation at_most = [](Word a, Word b) { arith::less_or_equal(a, b); };
  const Word text = Word::reference_to(&string_x);
  struct Case {
    const Operation* operation;
    Word a;
    Word b;
    std::string message;
  };
  const Case cases[] = {
      {&plus, fixnum(1), kFalse, "(+ 1 #f): wrong type argument 2"},
      {&minus, kFalse, fixnum(1), "(- #f 1): wrong type argument 1"},
      {&at_most, kEmptyList, kTrue, "(<= () #t): wrong type argument 1"},
      {&plus, make_exact(power_of_two(61)), text,
       "(+ 2305843009213693952 \"x\"): wrong type argument 2"},
      {&at_most, heap::make_flonum(ps, 0.5), kVoid, "(<= 0.5 #!void): wrong type argument 2"},
      {&plus, make_ratnum(), fixnum(1),
       "(+ #<object subtype 2> 1): argument 1 is a ratnum, a kind of number that is not "
       "supported"},
  };
  for (const Case& c : cases) {
    try {
      (*c.operation)(c.a, c.b);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kWrongType) << c.message;
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ArithmeticErrors, IsNumberAcceptsEveryNumberKindAndNothingElse) {
  ProcessorState& ps = test_processor();
  EXPECT_TRUE(arith::is_number(fixnum(kFixnumMin)));
  EXPECT_TRUE(arith::is_number(make_exact(power_of_two(61))));
  EXPECT_TRUE(arith::is_number(heap::make_flonum(ps, -0.0)));
  EXPECT_TRUE(arith::is_number(make_ratnum()));
  EXPECT_FALSE(arith::is_number(kFalse));
  EXPECT_FALSE(arith::is_number(kEmptyList));
  EXPECT_FALSE(arith::is_number(Word::reference_to(&string_x)));
}

}  // namespace
}  // namespace rt
