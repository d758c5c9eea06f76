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

#include <string_view>

#include "rt/processor.h"
#include "rt/value.h"

namespace rt::arith {

bool is_number(Word value);

Word add(ProcessorState& ps, Word a, Word b);
Word subtract(ProcessorState& ps, Word a, Word b);
// a <= b.
bool less_or_equal(Word a, Word b);

}  // namespace rt::arith
