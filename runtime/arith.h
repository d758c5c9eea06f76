// Generic arithmetic: exact integers of any size and doubles.
//
// Fixnums are handled inline by compiled code; these procedures take every case. Exact integers
// outside the fixnum range are bignums (subtype 31): a movable object whose body is a sign word
// (0 for a positive value, 1 for a negative one; a raw word, not a value) followed by the
// magnitude's 64-bit limbs, least significant first, with no leading zero limb. Every exact
// result that fits a fixnum is returned as a fixnum, so a bignum never holds a fixnum's value.
// An exact and an inexact operand give an inexact result: the exact operand is first rounded to
// the nearest double (so (+ 0 -0.0) is 0.); comparisons between an exact integer and a double are
// exact, and false when the double is a NaN. An operand that is no number raises the runtime's
// wrong-type error, whose message shows the call and the argument's position:
// "(+ 1 #f): wrong type argument 2". Ratnums and cpxnums count as numbers, but no operation
// supports them yet (nothing makes them): they raise the wrong-type error too, naming their kind.
//
// These run at the entry of a primitive: ps.fp is the top frame and ps.r0 describes it, so they
// may allocate (and collect). They read their operands before allocating.
#pragma once

#include <cstdint>

#include "heap.h"
#include "rt/host.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace rt::arith {

bool is_number(Word value);

namespace detail {

// The out-of-line paths of add, subtract and less_or_equal: every pair of operands that the
// inline paths below do not take.
Word add_other(ProcessorState& ps, Word a, Word b);
Word subtract_other(ProcessorState& ps, Word a, Word b);
bool at_most_other(Word a, Word b);

// The double of a flonum, or of a fixnum that a double holds exactly; false for any other value.
inline bool double_of(Word value, double& d) {
  if (value.is_fixnum()) {
    const std::int64_t n = value.fixnum_value();
    d = static_cast<double>(n);
    // A fixnum lies within +-2^61, so the conversion back is defined; it gives n again exactly
    // when the double holds n. A likely branch rather than a result: the compiler then goes on to
    // the arithmetic straight after the test.
    if (static_cast<std::int64_t>(d) == n) [[likely]] {
      return true;
    }
    return false;
  }
  if (!value.is_flonum()) return false;
  d = value.flonum_value();
  return true;
}

// Whether one operand is a flonum and the other a flonum or a fixnum that a double holds exactly;
// if so, `x` and `y` are their values. Such operands are added, subtracted and compared as
// doubles: the exact operand's double is the number itself.
inline bool as_doubles(Word a, Word b, double& x, double& y) {
  if (a.is_flonum()) {
    x = a.flonum_value();
    return double_of(b, y);
  }
  if (b.is_flonum()) {
    y = b.flonum_value();
    return double_of(a, x);
  }
  return false;
}

}  // namespace detail

// A flonum with a flonum or with an exactly representable fixnum as doubles, and two fixnums on
// the tagged words (rt/host.h), inline; every other pair out of line. The doubles come first:
// compiled code adds, subtracts and compares two fixnums itself, and hands them over only when
// the result overflows or the operator is rebound.
inline Word add(ProcessorState& ps, Word a, Word b) {
  double x;
  double y;
  if (detail::as_doubles(a, b, x, y)) return heap::make_flonum(ps, x + y);
  Word sum;
  if (both_fixnums(a, b) && fixnum_add(a, b, sum)) return sum;
  return detail::add_other(ps, a, b);
}

inline Word subtract(ProcessorState& ps, Word a, Word b) {
  double x;
  double y;
  if (detail::as_doubles(a, b, x, y)) return heap::make_flonum(ps, x - y);
  Word difference;
  if (both_fixnums(a, b) && fixnum_subtract(a, b, difference)) return difference;
  return detail::subtract_other(ps, a, b);
}

// a <= b.
inline bool less_or_equal(Word a, Word b) {
  double x;
  double y;
  if (detail::as_doubles(a, b, x, y)) return x <= y;
  if (both_fixnums(a, b)) return fixnum_at_most(a, b);
  return detail::at_most_other(a, b);
}

}  // namespace rt::arith
