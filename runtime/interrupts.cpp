#include "interrupts.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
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

void on_signal(int signal) {
  ProcessorState* ps = signalled_processor.load();
  if (ps == nullptr) return;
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

[[noreturn]] void end_by_signal(int signal, const char* message) {
  std::string ignored;
  console::flush(&ignored);
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  die_by(signal);
  std::_Exit(kDeathBySignalStatus + signal);  // only if the signal could not end the process
}

// Ends the process by the signal that `pending` holds, if any, SIGTERM first.
void end_by_pending_signal(std::uint64_t pending) {
  if ((pending & kTerminate) != 0) end_by_signal(SIGTERM, "*** TERMINATED");
  if ((pending & kUserInterrupt) != 0) end_by_signal(SIGINT, "*** INTERRUPTED");
}

}  // namespace

void install(ProcessorState& ps) {
  ps.interrupts_pending.store(0);
  ps.interrupts_served = 0;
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
  end_by_pending_signal(ps.interrupts_pending.load());
}

void restore_trip_limit(ProcessorState& ps) {
  ps.stack_trip_limit.store(ps.stack_limit);
  if (ps.interrupts_pending.load() != 0) ps.stack_trip_limit.store(interrupt_trip_limit(ps));
}

}  // namespace rt::interrupts
