/* The plain loops (plain_loops.h). Each function starts a cache line of its own, so that its loop
 * lies on the same lines in every program that links it: a loop across a line boundary can take
 * twice as long, and that would be the layout's figure, not the loop's. */
#include "plain_loops.h"

#include <stdlib.h>

__attribute__((aligned(64))) int64_t plain_fixnum_sum(int64_t n, int64_t acc) {
  while (n > 0) {
    int64_t next = 0;
    int64_t sum = 0;
    if (__builtin_sub_overflow(n, 1, &next) || __builtin_add_overflow(n, acc, &sum)) abort();
    n = next;
    acc = sum;
  }
  return acc;
}

__attribute__((aligned(64))) double plain_flonum_sum(double n, double acc) {
  while (n > 0) {
    acc = n + acc;
    n = n - 1;
  }
  return acc;
}

__attribute__((aligned(64))) void plain_bignum_sum(mpz_t acc, int64_t n) {
  for (; n > 0; --n) mpz_add_ui(acc, acc, (unsigned long)n);
}
