/* The plain loops (plain_loops.h). */
#include "plain_loops.h"

#include <stdlib.h>

int64_t plain_fixnum_sum(int64_t n, int64_t acc) {
  while (n > 0) {
    int64_t next = 0;
    int64_t sum = 0;
    if (__builtin_sub_overflow(n, 1, &next) || __builtin_add_overflow(n, acc, &sum)) abort();
    n = next;
    acc = sum;
  }
  return acc;
}

double plain_flonum_sum(double n, double acc) {
  while (n > 0) {
    acc = n + acc;
    n = n - 1;
  }
  return acc;
}

void plain_bignum_sum(mpz_t acc, int64_t n) {
  for (; n > 0; --n) mpz_add_ui(acc, acc, (unsigned long)n);
}
