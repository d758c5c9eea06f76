// Generic arithmetic: exact integers of any size and doubles.
//
// Fixnums are handled inline by compiled code; these procedures take every case. Exact integers
// outside the fixnum range are bignums (subtype 31): a movable object whose body is a sign word
// followed by the magnitude's 64-bit limbs, least significant first, with no leading zero limb.
// Every exact result that fits a fixnum is returned as a fixnum, so a bignum never holds a
// fixnum's value. An exact and an inexact operand give an inexact result; comparisons between an
// exact integer and a double are exact. An operand that is no number raises the runtime's
// wrong-type error naming the operator and showing the operand.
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
