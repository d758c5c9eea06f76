// The brenx1 module under pressure, each case in a child process of its own: interrupts sent to
// a long tail loop, and the flonum and bignum loops under many small heap settings.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "brenx1_module.h"
#include "console.h"
#include "heap.h"
#include "print.h"
#include "rt/value.h"
#include "runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

// Child side: starts the runtime with `settings` and runs the module body, which binds the
// module's procedures and prints its report.
void start_program(const rt::Settings& settings) {
  if (rt::start(___LNK_brenx1__, settings).has_value()) std::_Exit(90);
  if (!rt::run_modules().ok()) std::_Exit(91);
}

rt::Outcome call_global(const char* name, rt::Word n, rt::Word acc) {
  return rt::call(rt::global(name)->value, {n, acc});
}

struct Finished {
  int status = -1;  // exit status, -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Reads the child's stdout and stderr until both close; returns how it ended. A child that is
// not done within `limit` is killed (and the test fails on its status).
Finished wait_for(pid_t pid, int out_fd, int err_fd, std::chrono::seconds limit) {
  Finished f;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&f.out, &f.err};
  const auto deadline = Clock::now() + limit;
  int open_fds = 2;
  while (open_fds > 0 && Clock::now() < deadline) {
    if (poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  if (open_fds > 0) kill(pid, SIGKILL);
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) f.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) f.signal = WTERMSIG(wstatus);
  return f;
}

// Forks a child that runs `body` with its stdout and stderr on pipes; `parent` runs meanwhile
// with the child's pid and the stdout pipe it may read from first.
template <typename Body, typename Parent>
Finished in_child(Body body, Parent parent) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    body();
    std::_Exit(0);
  }
  close(out[1]);
  close(err[1]);
  std::string early = parent(pid, out[0]);
  Finished f = wait_for(pid, out[0], err[0], std::chrono::seconds(30));
  f.out = early + f.out;
  return f;
}

// Reads from `fd` until `text` has arrived.
std::string read_until(int fd, const std::string& text) {
  std::string got;
  char c = 0;
  while (got.size() < text.size() && read(fd, &c, 1) == 1) got.push_back(c);
  return got;
}

const std::string kReport = "\n50005000\n\n55\n\n";

class Interrupted : public testing::TestWithParam<int> {};

// An interrupt sent while brenx1 loops is served at its next poll: what was printed (and what is
// still buffered) comes out, a message goes to stderr, and the process dies by that signal.
TEST_P(Interrupted, LongTailLoopDiesByTheSignalWithItsOutputFlushed) {
  const int signal = GetParam();
  const Finished f = in_child(
      [] {
        start_program(rt::Settings{});
        std::string error;
        if (!rt::console::flush(&error)) std::_Exit(93);  // the report reaches the parent now
        rt::console::write("buffered");
        call_global("brenx1", rt::fixnum(rt::kFixnumMax), rt::fixnum(0));
        std::_Exit(92);  // the loop does not end on its own
      },
      [signal](pid_t pid, int out_fd) {
        std::string early = read_until(out_fd, kReport);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, signal);
        return early;
      });
  EXPECT_EQ(f.signal, signal) << "status " << f.status << ", stderr: " << f.err;
  EXPECT_EQ(f.out, kReport + "buffered");
  EXPECT_FALSE(f.err.empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGINT ? "Sigint" : "Sigterm");
                         });

// What a child reports of one run under a small heap.
enum ChildStatus : int {
  kRightResult = 0,
  kHeapOverflow = 3,
  kWrongResult = 4,
  kOtherError = 5,
};

struct SweepCase {
  const char* name;
  bool flonums;  // a flonum loop, or a bignum loop
};

class HeapSweep : public testing::TestWithParam<SweepCase> {};

// Every heap setting either gives the right sum or ends in the heap-overflow error: never a
// crash, never a wrong result.
TEST_P(HeapSweep, RightResultOrHeapOverflow) {
  const SweepCase c = GetParam();
  constexpr std::int64_t kSteps = 3000;
  constexpr std::int64_t kSum = kSteps * (kSteps + 1) / 2;
  bool some_succeeded = false;
  for (std::size_t kib : {1, 2, 4, 8, 16, 32, 64, 128, 256, 1024, 4096}) {
    const Finished f = in_child(
        [&] {
          rt::Settings settings;
          settings.max_heap_bytes = kib * 1024;
          start_program(settings);
          rt::ProcessorState& ps = rt::processor();
          const rt::Word n = c.flonums ? rt::heap::allocate_permanent(rt::Subtype::kFlonum, 8)
                                       : rt::fixnum(kSteps);
          const rt::Word acc = c.flonums ? rt::heap::allocate_permanent(rt::Subtype::kFlonum, 8)
                                         : rt::fixnum(rt::kFixnumMax);
          if (c.flonums) {
            n.body()[0] = rt::Word::from_bits(std::bit_cast<std::uint64_t>(double{kSteps}));
            acc.body()[0] = rt::Word::from_bits(std::bit_cast<std::uint64_t>(0.0));
          }
          (void)ps;
          const rt::Outcome outcome = call_global("brenx1", n, acc);
          if (!outcome.ok()) {
            std::_Exit(outcome.error().kind() == rt::ErrorKind::kHeapOverflow ? kHeapOverflow
                                                                              : kOtherError);
          }
          const std::string got = rt::print::to_string(rt::global("some01")->value);
          const std::string want = c.flonums ? std::to_string(kSum) + "." : "2305843009218195451";
          std::_Exit(got == want ? kRightResult : kWrongResult);
        },
        [](pid_t, int) { return std::string(); });
    EXPECT_EQ(f.signal, 0) << kib << " KiB: " << f.err;
    EXPECT_TRUE(f.status == kRightResult || f.status == kHeapOverflow)
        << kib << " KiB: status " << f.status << " " << f.err;
    some_succeeded = some_succeeded || f.status == kRightResult;
  }
  EXPECT_TRUE(some_succeeded);
}

INSTANTIATE_TEST_SUITE_P(Loops, HeapSweep,
                         testing::Values(SweepCase{"Flonums", true}, SweepCase{"Bignums", false}),
                         [](const testing::TestParamInfo<SweepCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
