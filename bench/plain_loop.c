/* plain_loop KIND N: runs one plain loop (plain_loops.h) of N steps as a program of its own and
 * prints the nanoseconds per step of the fastest of five runs (the first may run while the
 * processor's clock is still rising), then the result. KIND is fixnum (acc = 0), flonum
 * (acc = 0.0) or bignum (acc = 2^61 - 1, the largest fixnum), the starts that loops_bench uses. */
#include <gmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "plain_loops.h"

enum { kRuns = 5, kResultBytes = 64 };

static double seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

/* Each runs its loop once and returns the seconds that it took, with the result in `result`. */
static double fixnum_run(int64_t n, char* result) {
  const double start = seconds();
  const int64_t sum = plain_fixnum_sum(n, 0);
  const double elapsed = seconds() - start;
  snprintf(result, kResultBytes, "%lld", (long long)sum);
  return elapsed;
}

static double flonum_run(int64_t n, char* result) {
  const double start = seconds();
  const double sum = plain_flonum_sum((double)n, 0.0);
  const double elapsed = seconds() - start;
  snprintf(result, kResultBytes, "%.17g", sum);
  return elapsed;
}

static double bignum_run(int64_t n, char* result) {
  mpz_t acc;
  mpz_init_set_ui(acc, (1UL << 61) - 1);
  const double start = seconds();
  plain_bignum_sum(acc, n);
  const double elapsed = seconds() - start;
  gmp_snprintf(result, kResultBytes, "%Zd", acc);
  mpz_clear(acc);
  return elapsed;
}

int main(int argc, char** argv) {
  const int64_t n = argc == 3 ? strtoll(argv[2], NULL, 10) : 0;
  double (*run)(int64_t, char*) = NULL;
  if (n > 0 && strcmp(argv[1], "fixnum") == 0) run = fixnum_run;
  if (n > 0 && strcmp(argv[1], "flonum") == 0) run = flonum_run;
  if (n > 0 && strcmp(argv[1], "bignum") == 0) run = bignum_run;
  if (run == NULL) {
    fprintf(stderr, "usage: %s fixnum|flonum|bignum N (N > 0)\n", argv[0]);
    return 2;
  }
  char result[kResultBytes];
  double fastest = run(n, result);
  for (int i = 1; i < kRuns; ++i) {
    const double elapsed = run(n, result);
    if (elapsed < fastest) fastest = elapsed;
  }
  printf("%.3f ns/step\n%s\n", 1e9 * fastest / (double)n, result);
  return 0;
}
