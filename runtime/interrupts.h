// Interrupts: requests that compiled code serves at its next stack poll.
//
// An interrupt is a bit in ps.interrupts_pending. Whoever raises one sets its bit first and then
// raises the stack trip limit to interrupt_trip_limit(), one word above the stack top: above every
// frame pointer, the empty stack's (fp == stack top) too, so the next poll trips whatever the
// depth and enters the stack-limit handler, which calls serve(). The trip limit equals the stack
// limit whenever no interrupt is pending: restore_trip_limit() stores the stack limit and then, if
// a bit is pending, the raised limit again, so a request that races with it is never lost.
//
// SIGINT and SIGTERM are installed with sigaction by install(); their handlers are
// async-signal-safe: they only set the bit and the trip limit. A second SIGINT while the first is
// still pending ends the process at once by SIGINT. Served, either signal flushes the console,
// writes one line on stderr ("*** INTERRUPTED" or "*** TERMINATED") and ends the process by that
// same signal, so its parent sees the death by signal. A signal that arrives after the last poll
// (during the final flush or the clean-up) is served the same way by serve_signals(), which the
// start-up entry calls before it returns; from then on the handlers themselves end the process,
// with the same line, so that no interrupt is lost while main returns and the process exits.
//
// request_callback() is the in-process request that tests and benchmarks use: the callback runs
// at the next poll, inside the stack-limit handler, with the handler words stored below the top
// frame (ps.fp covers them), and compiled code then resumes as if nothing had happened. It is not
// async-signal-safe; call it from the thread that runs compiled code.
#pragma once

#include <cstdint>
#include <functional>

#include "rt/processor.h"

namespace rt::interrupts {

// The pending bits.
inline constexpr std::uint64_t kUserInterrupt = 1u << 0;  // SIGINT
inline constexpr std::uint64_t kTerminate = 1u << 1;      // SIGTERM
inline constexpr std::uint64_t kCallback = 1u << 2;       // request_callback

// The trip limit that asks for an interrupt. Only ever compared, never dereferenced.
inline Word* interrupt_trip_limit(const ProcessorState& ps) {
  return reinterpret_cast<Word*>(reinterpret_cast<std::uintptr_t>(ps.stack_top) + sizeof(Word));
}

// Installs the SIGINT and SIGTERM handlers for this processor and clears the pending bits.
void install(ProcessorState& ps);

// Asks for `callback` to run at the next stack poll.
void request_callback(ProcessorState& ps, std::function<void()> callback);

// Serves every pending interrupt (from the stack-limit handler). A served signal ends the process.
void serve(ProcessorState& ps);

// Serves a pending SIGINT or SIGTERM as serve() does, ending the process; anything else stays
// pending. For the end of a run, where no poll comes any more: a SIGINT or SIGTERM that comes
// later ends the process at once, with its line.
void serve_signals(const ProcessorState& ps);

// The trip limit back at the stack limit, or at interrupt_trip_limit() while an interrupt is
// pending.
void restore_trip_limit(ProcessorState& ps);

}  // namespace rt::interrupts
