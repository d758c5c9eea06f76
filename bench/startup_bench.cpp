// Whole-process start-up: each program against a minimal static C program that writes the same
// bytes, run alternately so that both see the same machine. Reports the median wall time per run
// of each (a median, since a busy machine stretches a few runs a lot and most not at all), their
// ratio, and each child's peak resident set.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs `path` with stdout on /dev/null and returns its wall time in seconds.
double run_once(const char* path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(path), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, path, &actions, nullptr, argv, environ) != 0) {
    std::perror(path);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto stop = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", path);
    std::exit(1);
  }
  return std::chrono::duration<double>(stop - start).count();
}

// The peak resident set of one run of `program`, in KiB, measured by the small static launcher.
double peak_rss_kib(const char* program) {
  const std::string command = std::string(PEAK_RSS_PATH) + " " + program;
  FILE* pipe = popen(command.c_str(), "r");
  long kib = -1;
  if (pipe == nullptr || std::fscanf(pipe, "%ld", &kib) != 1) kib = -1;
  if (pipe != nullptr) pclose(pipe);
  return static_cast<double>(kib);
}

double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Runs the program and the baseline in pairs; reports both and their ratio.
void paired(benchmark::State& state, const char* program) {
  std::vector<double> program_seconds;
  std::vector<double> baseline_seconds;
  for (auto _ : state) {
    program_seconds.push_back(run_once(program));
    baseline_seconds.push_back(run_once(MINIMAL_PATH));
  }
  const double program_median = median(program_seconds);
  const double baseline_median = median(baseline_seconds);
  state.counters["us_per_run"] = 1e6 * program_median;
  state.counters["baseline_us_per_run"] = 1e6 * baseline_median;
  state.counters["ratio"] = program_median / baseline_median;
  state.counters["peak_rss_kib"] = peak_rss_kib(program);
  state.counters["baseline_peak_rss_kib"] = peak_rss_kib(MINIMAL_PATH);
}

void BM_Brenx1Startup(benchmark::State& state) {
  paired(state, BRENX1_PATH);
}
void BM_KelmoStartup(benchmark::State& state) {
  paired(state, KELMO_PATH);
}

BENCHMARK(BM_Brenx1Startup)->Iterations(1000)->UseRealTime();
BENCHMARK(BM_KelmoStartup)->Iterations(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
