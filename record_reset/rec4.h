// A record of four reals and a box that carries it together with the function that resets it.
#ifndef RECORD_RESET_REC4_H_
#define RECORD_RESET_REC4_H_

#include <cstddef>
#include <type_traits>

struct rec4 {
  double val01, val02, val03, val04;
};

// The record comes first so that a pointer to the box is also a pointer to its record; the
// reset function lives directly after it.
struct rec4_box {
  rec4 rec;
  rec4 (*reset)(rec4*);
};

static_assert(std::is_standard_layout_v<rec4> && std::is_standard_layout_v<rec4_box>);
static_assert(sizeof(rec4) == 4 * sizeof(double), "rec4 must have no padding");
static_assert(offsetof(rec4_box, rec) == 0);
static_assert(offsetof(rec4_box, reset) == sizeof(rec4));

extern "C" {
// Stores +0.0 into val01, val02, val03 and val04, in that order, and returns a copy of the
// cleared record.
rec4 t3_vrt_guiling(rec4* r);
}

#endif  // RECORD_RESET_REC4_H_
