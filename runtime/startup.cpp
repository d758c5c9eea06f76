// Start-up: the process-wide runtime state, the in-process interface, and the start-up entry.
//
// The runtime moves through three states: not set up; set up (memory, console and machine ready,
// linking may have failed and be tried again); started (linked, handlers installed). finish()
// takes it back to the first.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "console.h"
#include "heap.h"
#include "interrupts.h"
#include "library/kernel.h"
#include "linker.h"
#include "machine.h"
#include "rt/main_char.h"
#include "runtime.h"
#include "settings.h"
#include "symbols.h"
#include "text.h"

namespace rt {

namespace {

constexpr int kStdoutDescriptor = 1;
constexpr char kUnnamedProgram[] = "runtime";

constinit GlobalState the_global_state{};

struct RunState {
  bool set_up = false;
  bool started = false;
  LinkFunction program = nullptr;
  // The start-up entry's argument vector, whose first entry names the program in messages; null
  // for a run started in-process.
  char** argv = nullptr;
  // The process's arguments and script line, kept for the runtime's own use.
  std::vector<std::string> arguments;
  std::string script_line;
};

RunState& run_state() {
  static RunState state;
  return state;
}

Outcome failed_outcome(const std::string& message) {
  return Outcome(Error(ErrorKind::kInternal, message));
}

std::optional<StartupFailure> set_up_memory(const Settings& settings) {
  ProcessorState& ps = processor();
  try {
    heap::initialize(ps, settings.max_heap_bytes, settings.gc_stress);
    console::initialize(kStdoutDescriptor);
    machine::initialize(ps, settings);
  } catch (const std::exception& e) {
    return StartupFailure{.status = kExitOsError,
                          .message = std::string("memory set-up failed: ") + e.what()};
  }
  return std::nullopt;
}

}  // namespace

GlobalState& global_state() {
  return the_global_state;
}

ProcessorState& processor() {
  return the_global_state.vm.processor;
}

// Memory, console and machine are set up by the first call (or the first after finish()); a call
// after a failed link links again with them as they are.
std::optional<StartupFailure> start(LinkFunction program_link, const Settings& settings) {
  RunState& run = run_state();
  if (run.started) {
    if (program_link == run.program) return std::nullopt;
    return StartupFailure{.status = kExitOsError,
                          .message = "the runtime is already started with another program"};
  }
  if (program_link == nullptr) {
    return StartupFailure{.status = kExitOsError, .message = "no program to link"};
  }
  if (!run.set_up) {
    if (auto refused = refuse_sizes(settings, kSettingsRecordSource)) {
      return StartupFailure{.status = kExitUsage, .message = *refused};
    }
    if (auto failure = set_up_memory(settings)) return failure;
    run.set_up = true;
  }
  std::optional<std::string> refused;
  try {
    refused = linker::link(program_link);
    if (!refused && !kernel::runs_first()) {
      refused = "the program does not link the runtime library in its first row";
    }
    if (!refused) machine::install_handlers(processor());
  } catch (const std::exception& e) {
    refused = std::string("linking failed: ") + e.what();
  }
  if (refused) return StartupFailure{.status = kExitOsError, .message = *refused};
  run.started = true;
  run.program = program_link;
  return std::nullopt;
}

bool started() {
  return run_state().started;
}

// The runtime library's first module body runs the modules, counting them from the first, up to
// the number it is given here.
Outcome run_modules(bool library_only) {
  if (!started()) return failed_outcome("the runtime is not started");
  const std::span<const Word> modules = linker::modules();
  if (modules.empty()) return failed_outcome("no module to run");
  linker::set_modules_to_run(library_only ? linker::library_module_count() : modules.size());
  const Word first_body =
      modules.front().body()[static_cast<std::size_t>(DescriptorVectorElement::kBody)];
  return call(first_body, {});
}

GlobalCell* global(std::string_view name) {
  return symbols::find_global(name);
}

Word symbol(std::string_view name) {
  return symbols::find(name);
}

bool finish(std::string* error) {
  RunState& run = run_state();
  bool flushed = true;
  if (run.set_up) {
    flushed = console::flush(error);
    heap::shutdown(processor());
    run.set_up = false;
  }
  run.started = false;
  return flushed;
}

}  // namespace rt

namespace {

// How every message names the program: the last component of argv[0], escaped as message items
// are, so that whatever bytes it holds the message stays one line; a fixed name when there is
// none.
std::string program_name(char** argv) {
  if (argv == nullptr || argv[0] == nullptr) return rt::kUnnamedProgram;
  const std::string_view path = argv[0];
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  return name.empty() ? rt::kUnnamedProgram : rt::text::escaped(name);
}

// The one line on stderr that comes with a failed run, naming the program by the start-up
// entry's argument vector. The name is made only here, off the path of a normal run.
int report(int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program_name(rt::run_state().argv).c_str(), message.c_str());
  return status;
}

}  // namespace

void rt::fatal_internal_error(const std::string& message) {
  std::string ignored;
  console::flush(&ignored);
  report(kExitSoftware, "internal error: " + message);
  std::_Exit(kExitSoftware);
}

namespace {

// The end of a run once the signal handlers are installed: an interrupt still pending (it came
// after the last poll, during the final flush or the clean-up) is served as at a poll, and the
// process ends by its signal; otherwise the status, with its one line when the run failed.
int end_run(int status, const std::string& message) {
  rt::interrupts::serve_signals(rt::processor());
  return status == rt::kExitOk ? status : report(status, message);
}

int run_program(char** argv, rt::LinkFunction link, const char* script_line) {
  using namespace rt;
  // Base set-up. A reader that goes away ends the run quietly, as it does any console program,
  // even when the parent left SIGPIPE ignored.
  if (link == nullptr) return report(kExitOsError, "no program to link");
  if (std::signal(SIGPIPE, SIG_DFL) == SIG_ERR) {
    return report(kExitOsError, "cannot set up the SIGPIPE action");
  }

  // Argument conversion: the arguments are kept as the bytes they are; only a missing vector
  // cannot be converted.
  if (argv == nullptr) return report(kExitSoftware, "no argument vector");
  RunState& run = run_state();
  run.arguments.clear();
  for (char** arg = argv; *arg != nullptr; ++arg) run.arguments.emplace_back(*arg);
  run.script_line = script_line == nullptr ? "" : script_line;

  Settings settings;
  const char* first_argument = argv[0] == nullptr ? nullptr : argv[1];
  if (auto refused = read_settings(std::getenv(kSettingsVariable), first_argument, settings)) {
    return report(kExitUsage, *refused);
  }

  if (auto failure = start(link, settings)) {
    return end_run(failure->status, failure->message);
  }

  const Outcome outcome = run_modules();
  // What the program printed comes out before any line of the run's end; a failed write is the
  // run's failure only when nothing failed before it. The process ends next and its memory goes
  // with it, so the heap is left as it is (releasing it would cost system calls and change
  // nothing).
  std::string write_error;
  const bool written = console::flush(&write_error);
  if (!outcome.ok()) {
    return end_run(kExitSoftware, outcome.error().what());
  }
  if (!written) return end_run(kExitSoftware, "write error: " + write_error);
  return end_run(kExitOk, "");
}

}  // namespace

extern "C" int ___main_char(int /*argc*/, char** argv, rt::LinkFunction link,
                            const char* script_line) {
  rt::run_state().argv = argv;
  try {
    return run_program(argv, link, script_line);
  } catch (const std::exception& e) {
    std::string ignored;
    rt::finish(&ignored);
    return end_run(rt::kExitSoftware, std::string("internal error: ") + e.what());
  }
}
