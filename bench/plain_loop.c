/* plain_loop KIND N: runs one plain loop (plain_loops.h) of N steps as a program of its own and
 * prints the nanoseconds per step, then the result. KIND is fixnum (acc = 0), flonum (acc = 0.0)
 * or bignum (acc = 2^61 - 1, the largest fixnum), the starts that loops_bench uses. */
#include <gmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "plain_loops.h"

static double seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static void report(double start, int64_t n) {
  printf("%.3f ns/step\n", 1e9 * (seconds() - start) / (double)n);
}

int main(int argc, char** argv) {
  const int64_t n = argc == 3 ? strtoll(argv[2], NULL, 10) : 0;
  if (n <= 0) {
    fprintf(stderr, "usage: %s fixnum|flonum|bignum N (N > 0)\n", argv[0]);
    return 2;
  }
  const char* kind = argv[1];
  const double start = seconds();
  if (strcmp(kind, "fixnum") == 0) {
    const int64_t sum = plain_fixnum_sum(n, 0);
    report(start, n);
    printf("%lld\n", (long long)sum);
  } else if (strcmp(kind, "flonum") == 0) {
    const double sum = plain_flonum_sum((double)n, 0.0);
    report(start, n);
    printf("%.17g\n", sum);
  } else if (strcmp(kind, "bignum") == 0) {
    mpz_t acc;
    mpz_init_set_ui(acc, (1UL << 61) - 1);
    plain_bignum_sum(acc, n);
    report(start, n);
    gmp_printf("%Zd\n", acc);
    mpz_clear(acc);
  } else {
    fprintf(stderr, "%s: unknown kind %s\n", argv[0], kind);
    return 2;
  }
  return 0;
}
