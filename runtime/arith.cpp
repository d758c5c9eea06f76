#include "arith.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "bignum.h"
#include "errors.h"
#include "heap.h"
#include "print.h"
#include "rt/host.h"

namespace rt::arith {

namespace {

// The kinds of number that the operations take. Each operation classifies both operands and
// makes one switch over the pair.
enum class Kind : int { kFixnum = 0, kBignum = 1, kFlonum = 2 };
inline constexpr int kKinds = 3;

constexpr int pair_of(Kind a, Kind b) {
  return static_cast<int>(a) * kKinds + static_cast<int>(b);
}

std::optional<Kind> kind_of(Word value) {
  if (value.is_fixnum()) return Kind::kFixnum;
  if (value.is_flonum()) return Kind::kFlonum;
  if (value.is_bignum()) return Kind::kBignum;
  return std::nullopt;
}

// The kind of number that no operation supports, or null for a value that is no number at all.
const char* unsupported_kind(Word value) {
  if (value.has_subtype(Subtype::kRatnum)) return "ratnum";
  if (value.has_subtype(Subtype::kCpxnum)) return "cpxnum";
  return nullptr;
}

// Raises the wrong-type error for argument `position` (1 or 2) of (op a b).
[[noreturn]] void raise_wrong_type(std::string_view op, Word a, Word b, int position) {
  std::string message = "(";
  message += op;
  message += ' ';
  print::append(message, a, print::Form::kWrite);
  message += ' ';
  print::append(message, b, print::Form::kWrite);
  message += "): ";
  const char* unsupported = unsupported_kind(position == 1 ? a : b);
  if (unsupported != nullptr) {
    message += "argument " + std::to_string(position) + " is a " + unsupported +
               ", a kind of number that is not supported";
  } else {
    message += "wrong type argument " + std::to_string(position);
  }
  raise_error(ErrorKind::kWrongType, message);
}

struct Kinds {
  Kind a;
  Kind b;
  int pair() const { return pair_of(a, b); }
};

Kinds classify(std::string_view op, Word a, Word b) {
  const std::optional<Kind> ka = kind_of(a);
  if (!ka) raise_wrong_type(op, a, b, 1);
  const std::optional<Kind> kb = kind_of(b);
  if (!kb) raise_wrong_type(op, a, b, 2);
  return Kinds{*ka, *kb};
}

// The double nearest to an exact integer. For a fixnum the hardware's conversion rounds once, to
// the nearest.
double exact_to_double(Word exact) {
  if (exact.is_fixnum()) return static_cast<double>(exact.fixnum_value());
  const bignum::ExactView view(exact);
  return bignum::to_double(view);
}

// Exact integer versus double, compared exactly: x <= d exactly when x <= floor(d), and
// d <= x exactly when ceil(d) <= x; a NaN is never ordered.
bool exact_at_most_double(Word exact, double d) {
  if (std::isnan(d)) return false;
  if (std::isinf(d)) return d > 0;
  const bignum::DoubleInteger bound(std::floor(d));
  const bignum::ExactView x(exact);
  return bignum::compare(x, bound.view()) <= 0;
}
bool double_at_most_exact(double d, Word exact) {
  if (std::isnan(d)) return false;
  if (std::isinf(d)) return d < 0;
  const bignum::DoubleInteger bound(std::ceil(d));
  const bignum::ExactView x(exact);
  return bignum::compare(bound.view(), x) <= 0;
}

enum class Operation { kAdd, kSubtract };

const char* operator_name(Operation operation) {
  return operation == Operation::kAdd ? "+" : "-";
}

double combine(Operation operation, double a, double b) {
  return operation == Operation::kAdd ? a + b : a - b;
}

// a + b or a - b for every pair of kinds: the out-of-line path of add and subtract.
[[gnu::noinline]] Word sum_or_difference(ProcessorState& ps, Operation operation, Word a, Word b) {
  const Kinds kinds = classify(operator_name(operation), a, b);
  switch (kinds.pair()) {
    case pair_of(Kind::kFixnum, Kind::kFixnum): {
      // Two fixnums lie within +-2^61, so their sum or difference fits 64 bits.
      const std::int64_t x = a.fixnum_value();
      const std::int64_t y = b.fixnum_value();
      return bignum::make_integer(ps, operation == Operation::kAdd ? x + y : x - y);
    }
    case pair_of(Kind::kFixnum, Kind::kBignum):
      return bignum::sum_with_fixnum(ps, b, operation == Operation::kSubtract, a.fixnum_value());
    case pair_of(Kind::kBignum, Kind::kFixnum): {
      const std::int64_t y = b.fixnum_value();
      return bignum::sum_with_fixnum(ps, a, false, operation == Operation::kAdd ? y : -y);
    }
    case pair_of(Kind::kBignum, Kind::kBignum): {
      const bignum::ExactView x(a);
      bignum::ExactView y(b);
      if (operation == Operation::kSubtract) y.negate();
      return bignum::sum(ps, x, y);
    }
    case pair_of(Kind::kFlonum, Kind::kFlonum):
      return heap::make_flonum(ps, combine(operation, a.flonum_value(), b.flonum_value()));
    case pair_of(Kind::kFixnum, Kind::kFlonum):
    case pair_of(Kind::kBignum, Kind::kFlonum):
      return heap::make_flonum(ps, combine(operation, exact_to_double(a), b.flonum_value()));
    case pair_of(Kind::kFlonum, Kind::kFixnum):
    case pair_of(Kind::kFlonum, Kind::kBignum):
      return heap::make_flonum(ps, combine(operation, a.flonum_value(), exact_to_double(b)));
  }
  raise_error(ErrorKind::kInternal, "arithmetic on an unknown pair of number kinds");
}

}  // namespace

bool is_number(Word value) {
  return kind_of(value).has_value() || unsupported_kind(value) != nullptr;
}

namespace detail {

Word add_other(ProcessorState& ps, Word a, Word b) {
  // A bignum with a fixnum goes straight to its limb arithmetic.
  if (b.is_fixnum() && a.is_bignum()) {
    return bignum::sum_with_fixnum(ps, a, false, b.fixnum_value());
  }
  if (a.is_fixnum() && b.is_bignum()) {
    return bignum::sum_with_fixnum(ps, b, false, a.fixnum_value());
  }
  return sum_or_difference(ps, Operation::kAdd, a, b);
}

Word subtract_other(ProcessorState& ps, Word a, Word b) {
  return sum_or_difference(ps, Operation::kSubtract, a, b);
}

bool at_most_other(Word a, Word b) {
  const Kinds kinds = classify("<=", a, b);
  switch (kinds.pair()) {
    case pair_of(Kind::kFixnum, Kind::kFixnum):
      return a.signed_bits() <= b.signed_bits();
    case pair_of(Kind::kFixnum, Kind::kBignum):
    case pair_of(Kind::kBignum, Kind::kFixnum):
    case pair_of(Kind::kBignum, Kind::kBignum): {
      const bignum::ExactView x(a);
      const bignum::ExactView y(b);
      return bignum::compare(x, y) <= 0;
    }
    case pair_of(Kind::kFlonum, Kind::kFlonum):
      return a.flonum_value() <= b.flonum_value();
    case pair_of(Kind::kFixnum, Kind::kFlonum):
    case pair_of(Kind::kBignum, Kind::kFlonum):
      return exact_at_most_double(a, b.flonum_value());
    case pair_of(Kind::kFlonum, Kind::kFixnum):
    case pair_of(Kind::kFlonum, Kind::kBignum):
      return double_at_most_exact(a.flonum_value(), b);
  }
  raise_error(ErrorKind::kInternal, "comparison of an unknown pair of number kinds");
}

}  // namespace detail

}  // namespace rt::arith
