#include "interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console.h"

namespace rt::interrupts {
namespace {

// The processor the signal handlers raise interrupts on.
std::atomic<ProcessorState*> signalled_processor{nullptr};
static_assert(std::atomic<ProcessorState*>::is_always_lock_free);

// Callbacks waiting for the next poll, in the order they were requested.
std::vector<std::function<void()>> pending_callbacks;

// Set once the run has ended and serve_signals() has looked for pending signals: no poll comes
// any more, so a signal from then on ends the process in its handler.
std::atomic<bool> run_ended{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The line on stderr that a served signal ends with.
constexpr std::string_view kInterruptedLine = "*** INTERRUPTED\n";
constexpr std::string_view kTerminatedLine = "*** TERMINATED\n";
std::string_view line_of(int signal) {
  return signal == SIGINT ? kInterruptedLine : kTerminatedLine;
}

void ask_for_poll(ProcessorState& ps, std::uint64_t bit) {
  ps.interrupts_pending.fetch_or(bit);
  ps.stack_trip_limit.store(interrupt_trip_limit(ps));
}

// Gives `signal` its default action and delivers it now.
void die_by(int signal) {
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

// After the run's end the console has been flushed for the last time: what is left is the line,
// written with write(2), which a signal handler may call, and the death by the signal.
void end_at_once(int signal) {
  const std::string_view line = line_of(signal);
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
  die_by(signal);
}

void on_signal(int signal) {
  ProcessorState* ps = signalled_processor.load();
  if (ps == nullptr) return;
  if (run_ended.load()) return end_at_once(signal);
  const std::uint64_t bit = signal == SIGINT ? kUserInterrupt : kTerminate;
  if (signal == SIGINT && (ps->interrupts_pending.load() & kUserInterrupt) != 0) {
    die_by(SIGINT);
    return;
  }
  ask_for_poll(*ps, bit);
}

void install_handler(int signal) {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// The exit status by which a shell reports a death by signal, less the signal's number.
constexpr int kDeathBySignalStatus = 128;

[[noreturn]] void end_by_signal(int signal) {
  std::string ignored;
  console::flush(&ignored);
  const std::string_view line = line_of(signal);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  die_by(signal);
  std::_Exit(kDeathBySignalStatus + signal);  // only if the signal could not end the process
}

// Ends the process by the signal that `pending` holds, if any, SIGTERM first.
void end_by_pending_signal(std::uint64_t pending) {
  if ((pending & kTerminate) != 0) end_by_signal(SIGTERM);
  if ((pending & kUserInterrupt) != 0) end_by_signal(SIGINT);
}

}  // namespace

void install(ProcessorState& ps) {
  ps.interrupts_pending.store(0);
  ps.interrupts_served = 0;
  run_ended.store(false);
  pending_callbacks.clear();
  signalled_processor.store(&ps);
  install_handler(SIGINT);
  install_handler(SIGTERM);
}

void request_callback(ProcessorState& ps, std::function<void()> callback) {
  pending_callbacks.push_back(std::move(callback));
  ask_for_poll(ps, kCallback);
}

void serve(ProcessorState& ps) {
  const std::uint64_t pending = ps.interrupts_pending.exchange(0);
  end_by_pending_signal(pending);
  if ((pending & kCallback) != 0) {
    std::vector<std::function<void()>> callbacks;
    callbacks.swap(pending_callbacks);
    for (const auto& callback : callbacks) {
      ++ps.interrupts_served;
      callback();
    }
  }
}

void serve_signals(const ProcessorState& ps) {
  // Marked first: a signal that comes before the mark leaves its bit, which the load below sees;
  // one that comes after it ends the process in the handler.
  run_ended.store(true);
  end_by_pending_signal(ps.interrupts_pending.load());
}

void restore_trip_limit(ProcessorState& ps) {
  ps.stack_trip_limit.store(ps.stack_limit);
  if (ps.interrupts_pending.load() != 0) ps.stack_trip_limit.store(interrupt_trip_limit(ps));
}

}  // namespace rt::interrupts
