#include "rec4.h"

// Straight-line stores of the literal zero: never derived from the old contents, so NaNs,
// infinities and negative zeros all end up as the all-zero bit pattern.
extern "C" rec4 t3_vrt_guiling(rec4* r) {
  r->val01 = 0.0;
  r->val02 = 0.0;
  r->val03 = 0.0;
  r->val04 = 0.0;
  return *r;
}
