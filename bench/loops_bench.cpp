// The module's tail loop through the runtime, against plain loops doing the same arithmetic
// (plain_loops.h, which plain_loop also runs as a program of its own). Each case runs ours and its
// baseline in the same binary and reports ns per step and the ratio, so the figure holds on a
// noisy machine.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.h"
#include "heap.h"
#include "plain_loops.h"
#include "rt/value.h"
#include "runtime.h"

// Times one procedure, brenx1, on fixnums, on an accumulator that outgrows the fixnum range, and
// on flonums. Each case hands paired() two closures that read the clock themselves, so work done
// before a closure's start stamp stays out of its figure. The runtime is process-wide: the first
// brenx1_procedure() call starts it, and later cases reuse it along with its heap.
extern "C" void* ___LNK_brenx1__(rt::GlobalState*);

namespace {

using Clock = std::chrono::steady_clock;

// Starts the runtime once, with the library initialised and the module's globals bound.
rt::Word brenx1_procedure() {
  // The initialiser of a function-local static runs on the first call alone; later calls just
  // return the stored word.
  static const rt::Word procedure = [] {
    if (auto failure = rt::start(___LNK_brenx1__, rt::Settings{})) {
      std::fprintf(stderr, "start-up failed: %s\n", failure->message.c_str());
      std::exit(1);
    }
    // The module body binds the procedures (and prints its report, kept out of the way here).
    std::string report;
    rt::console::capture(&report);
    const bool ran = rt::run_modules().ok();
    // The console holds the address of the local `report`, so capture must end before that string
    // is destroyed.
    rt::console::capture(nullptr);
    rt::GlobalCell* cell = rt::global("brenx1");
    if (!ran || cell == nullptr || !cell->value.is_procedure()) std::exit(1);
    return cell->value;
  }();
  return procedure;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `ours` and `baseline` alternately; both return the seconds they took for `steps` steps.
template <typename Ours, typename Baseline>
void paired(benchmark::State& state, double steps, Ours ours, Baseline baseline) {
  double ours_seconds = 0;
  double baseline_seconds = 0;
  // The library's own time column spans both closures, so the separate costs appear only in the
  // counters below.
  for (auto _ : state) {
    ours_seconds += ours();
    baseline_seconds += baseline();
  }
  // Totals are divided by all steps run: 0.6 s over 3 runs of 100,000,000 steps gives 2 ns per
  // step. A ratio above 1 means ours was slower.
  const double runs = static_cast<double>(state.iterations());
  state.counters["ns_per_step"] = 1e9 * ours_seconds / (runs * steps);
  state.counters["baseline_ns_per_step"] = 1e9 * baseline_seconds / (runs * steps);
  state.counters["ratio"] = ours_seconds / baseline_seconds;
}

rt::Word run_brenx1(rt::Word n, rt::Word acc) {
  const rt::Outcome outcome = rt::call(brenx1_procedure(), {n, acc});
  if (!outcome.ok()) {
    std::fprintf(stderr, "brenx1 failed: %s\n", outcome.error().what());
    std::exit(1);
  }
  return rt::global("some01")->value;
}

void BM_FixnumTailLoop(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  paired(
      state, static_cast<double>(n),
      [&] {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(run_brenx1(rt::fixnum(n), rt::fixnum(0)));
        return seconds_since(start);
      },
      [&] {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(plain_fixnum_sum(n, 0));
        return seconds_since(start);
      });
}
BENCHMARK(BM_FixnumTailLoop)->Arg(100'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BignumLoop(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  paired(
      state, static_cast<double>(n),
      [&] {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(run_brenx1(rt::fixnum(n), rt::fixnum(rt::kFixnumMax)));
        return seconds_since(start);
      },
      [&] {
        const auto start = Clock::now();
        mpz_t acc;
        mpz_init_set_si(acc, rt::kFixnumMax);
        plain_bignum_sum(acc, n);
        benchmark::DoNotOptimize(acc->_mp_d[0]);
        mpz_clear(acc);
        return seconds_since(start);
      });
}
BENCHMARK(BM_BignumLoop)->Arg(1'000'000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_FlonumLoop(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const rt::heap::Stats before = rt::heap::stats();
  paired(
      state, static_cast<double>(n),
      [&] {
        brenx1_procedure();  // the runtime is up before the arguments are made
        rt::ProcessorState& ps = rt::processor();
        rt::Word n_word = rt::heap::make_flonum(ps, static_cast<double>(n));
        rt::heap::Root keep_n(&n_word);
        const rt::Word acc_word = rt::heap::make_flonum(ps, 0.0);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(run_brenx1(n_word, acc_word));
        return seconds_since(start);
      },
      [&] {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(plain_flonum_sum(static_cast<double>(n), 0.0));
        return seconds_since(start);
      });
  const rt::heap::Stats after = rt::heap::stats();
  state.counters["collections"] = static_cast<double>(after.collections - before.collections);
  state.counters["bytes_copied"] = static_cast<double>(after.bytes_copied - before.bytes_copied);
  state.counters["longest_pause_us"] = static_cast<double>(after.longest_pause_ns) / 1e3;
}
BENCHMARK(BM_FlonumLoop)->Arg(1'000'000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
