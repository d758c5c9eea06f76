/* The plain loops that the in-process baselines of loops_bench run, kept in C so that the same
 * code also runs as a program of its own (plain_loop.c). Each takes its count at run time
 * and gives its result once, at the end; nothing is forced through memory on the way. */
#pragma once

#include <gmp.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* acc + n + (n - 1) + ... + 1 with a signed-overflow test on each subtraction and addition, as the
 * fixnum loop has; aborts on overflow. */
int64_t plain_fixnum_sum(int64_t n, int64_t acc);

/* The same sum in doubles. */
double plain_flonum_sum(double n, double acc);

/* The same sum added into `acc` in place, one mpz_add_ui a step. */
void plain_bignum_sum(mpz_t acc, int64_t n);

#ifdef __cplusplus
}
#endif
