// Start-up: the in-process interface on the fixture program, and the start-up entry's exit
// statuses and messages, each run in a child process with its own stdout and stderr.
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "console.h"
#include "library/library.h"
#include "linker.h"
#include "rt/main_char.h"
#include "runtime.h"
#include "symbols.h"
#include "testmod_fixture.h"

namespace {

using ::testing::HasSubstr;
namespace fx = fixprog;

// Runs the runtime's start-up both through its C++ interface and through the entry ___main_char.
// The in-process tests call rt::start with a link function, look up globals and symbols, then run
// the modules and finish, each in a fresh process because the started state belongs to the whole
// process. The entry tests fork a child, collect its stdout and stderr through pipes and compare
// them with its exit status. Faults are produced by changing the fixture module's records before
// linking.
void* link_other_program(rt::GlobalState* /*state*/) {
  return &fx::program_descriptor;
}

TEST(Startup, StartsOnceAndFindsGlobalsAndSymbols) {
  fx::in_fresh_process([] {
    EXPECT_FALSE(rt::started());
    ASSERT_EQ(rt::start(&fx::link_runnable_program, rt::Settings{}), std::nullopt);
    EXPECT_TRUE(rt::started());
    // Addresses are compared, so the lookup has to return the fixture's own cell and not a copy.
    EXPECT_EQ(rt::global("alpha"), &fx::cell_alpha);
    EXPECT_EQ(rt::symbol("beta"), rt::Word::reference_to(&fx::record_beta));
    EXPECT_EQ(rt::global("nothing"), nullptr);

    // Starting again with the same program does nothing; with another one it is refused.
    const std::size_t links = fx::calls().links.size();
    // Success alone would not show that nothing happened; the unchanged count of link calls does.
    EXPECT_EQ(rt::start(&fx::link_runnable_program, rt::Settings{}), std::nullopt);
    EXPECT_EQ(fx::calls().links.size(), links);
    // A different link function is enough for a refusal, and the status is the one also used for
    // failed links.
    const auto other = rt::start(&link_other_program, rt::Settings{});
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->status, rt::kExitOsError);

    EXPECT_TRUE(rt::run_modules().ok());
    std::string error;
    EXPECT_TRUE(rt::finish(&error)) << error;
    EXPECT_FALSE(rt::started());
  });
}

// Sizes handed to start() directly meet the parser's rule: a size whose mapping cannot be
// computed is refused before anything is set up; the largest that can be computed runs.
TEST(Startup, RefusesSizesWhoseMappingCannotBeComputed) {
  fx::in_fresh_process([] {
    constexpr std::size_t kMost = ~std::size_t{0};
    constexpr std::size_t kSmall = std::size_t{1} << 20;
    struct Case {
      std::size_t heap;
      std::size_t stack;
      const char* item;
    };
    const Case refused[] = {
        {kMost, kSmall, "heap=18446744073709551615"},
        {kMost - 65551, kSmall, "heap=18446744073709486064"},
        {kSmall, kMost, "stack=18446744073709551615"},
        {kSmall, kMost - 4094, "stack=18446744073709547521"},
        {kSmall, kMost - 77822, "stack=18446744073709473793"},
    };
    for (const Case& c : refused) {
      const auto failure = rt::start(
          &fx::link_runnable_program,
          rt::Settings{.max_heap_bytes = c.heap, .max_stack_bytes = c.stack, .gc_stress = false});
      ASSERT_TRUE(failure.has_value()) << c.item;
      EXPECT_EQ(failure->status, rt::kExitUsage);
      EXPECT_EQ(failure->message, "rt::Settings: size too large: \"" + std::string(c.item) + "\"");
      EXPECT_FALSE(rt::started());
    }
    EXPECT_TRUE(fx::calls().links.empty());

    const rt::Settings largest = {
        .max_heap_bytes = kMost - 65552, .max_stack_bytes = kMost - 77823, .gc_stress = false};
    ASSERT_EQ(rt::start(&fx::link_runnable_program, largest), std::nullopt);
    EXPECT_TRUE(rt::run_modules().ok());
    std::string error;
    EXPECT_TRUE(rt::finish(&error)) << error;
  });
}

// In an address space too small for the first mapping of the heap or of the stack, start-up fails
// with status 71 and says which.
TEST(Startup, FailsWhenTheFirstMappingsCannotBeHad) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers map more than the address-space limit here leaves";
#endif
  struct Small {
    std::size_t heap;
    const char* message;
  };
  const Small cases[] = {
      {rt::Settings{}.max_heap_bytes,
       "memory set-up failed: cannot map the heap: Cannot allocate memory"},
      {std::size_t{64} << 10,
       "memory set-up failed: cannot map the runtime stack: Cannot allocate memory"},
  };
  for (const Small& c : cases) {
    SCOPED_TRACE(c.message);
    fx::in_fresh_process([&] {
      // Room for a small heap, not for the first megabyte of the stack nor the heap's first area.
      ASSERT_TRUE(fx::limit_address_space(std::size_t{640} << 10));
      const auto failure =
          rt::start(&fx::link_runnable_program, rt::Settings{.max_heap_bytes = c.heap});
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->status, rt::kExitOsError);
      EXPECT_EQ(failure->message, c.message);
    });
  }
}

// A program of no module of its own: only the runtime library.
rt::LinkerRow library_only_rows[] = {
    {.link = reinterpret_cast<void*>(&___LNK_rtlib), .flags = rt::fixnum(1)},
    {.link = nullptr, .flags = rt::Word{}},
};
// The linker table ends at the row whose link is null. With no symbols or keywords of its own, the
// program adds nothing to what the library defines.
rt::LinkDescriptor library_only_program = {.version = rt::kRuntimeVersion,
                                           .kind = rt::kKindLink,
                                           .name = "libonly_",
                                           .symbol_list = nullptr,
                                           .keyword_list = nullptr,
                                           .linker_table = library_only_rows};
void* link_library_only(rt::GlobalState* /*state*/) {
  return &library_only_program;
}

TEST(Startup, TheLibraryLinksFirstWithAllItsGlobals) {
  fx::in_fresh_process([] {
    ASSERT_EQ(rt::start(&link_library_only, rt::Settings{}), std::nullopt);
    // The order matters: the loop follows the chain of global cells and expects these names one
    // after another from its start.
    const char* const names[] = {"rtkernel#", "+",     "-",       "<=",   "rtnumbers#",
                                 "newline",   "write", "display", "rtio#"};
    const rt::GlobalCell* cell = rt::symbols::first_global();
    for (const char* name : names) {
      // Stops the test on a chain that is too short, before cell->next is read through null.
      ASSERT_NE(cell, nullptr) << name;
      EXPECT_EQ(rt::global(name), cell) << name;
      EXPECT_EQ(rt::symbols::global_name(cell), name);
      // The symbol's second body word is its hash, following the reference to its name.
      EXPECT_EQ(rt::symbol(name).body()[1], rt::name_hash(name)) << name;
      cell = cell->next;
    }
    // The chain must end here, so a global added to the library has to be added to the names as
    // well.
    EXPECT_EQ(cell, nullptr);
    EXPECT_EQ(rt::linker::library_module_count(), rt::linker::modules().size());
  });
}

TEST(Startup, ARefusedModuleFailsStartAndLeavesItUnstarted) {
  fx::in_fresh_process([] {
    // One version above the fixture's normal one makes the module look newer than the runtime.
    fx::fixmod.version += 1;
    const auto failure = rt::start(&fx::link_runnable_program, rt::Settings{});
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->status, rt::kExitOsError);
    EXPECT_THAT(failure->message, HasSubstr("cannot link module \"fixmod\": built for a newer"));
    EXPECT_FALSE(rt::started());
    // After a failed start there is nothing to run, and run_modules reports that as a failure.
    EXPECT_FALSE(rt::run_modules().ok());
  });
}

// What a child runs after the start-up entry has returned, as a process's main returns and its
// exit runs; set by a test's `prepare`.
std::function<void()> after_entry_returns;

// Runs the start-up entry in a child process: `prepare` runs first (in the child), BRENX_RT is
// set to `environment` (null: unset), and `args` follow the program name.
test_support::ChildResult run_main(
    const std::vector<std::string>& args, const char* environment,
    const std::function<void()>& prepare = [] {}, bool null_argv = false,
    rt::LinkFunction link = &fx::link_runnable_program,
    const std::string& program = "/some/where/fixprog") {
  return test_support::run_in_child([&] {
    if (environment == nullptr) {
      unsetenv("BRENX_RT");
    } else {
      setenv("BRENX_RT", environment, 1);
    }
    prepare();
    std::vector<std::string> strings = {program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int status = ___main_char(static_cast<int>(strings.size()),
                                    null_argv ? nullptr : argv.data(), link, nullptr);
    if (after_entry_returns) after_entry_returns();
    return status;
  });
}

// A null message means that stderr must stay empty, and a null environment that BRENX_RT is unset,
// unlike the empty text.
struct Case {
  const char* name;
  std::vector<std::string> args;
  const char* environment;
  std::function<void()> prepare;
  int status;
  const char* message;  // the one stderr line, less "fixprog: " and the line feed
};

TEST(Startup, EntryReturnsStatusWithOneLineOnStderrAndNothingOnStdout) {
  const Case cases[] = {
      {"normal run", {}, nullptr, [] {}, 0, nullptr},
      {"program arguments", {"a", "-:heap=bad"}, "", [] {}, 0, nullptr},
      {"settings from both sources", {"-:heap=2M", "b"}, "heap=1M,stack=1M", [] {}, 0, nullptr},
      {"bad environment setting",
       {},
       "heap=12Q",
       [] {},
       64,
       "BRENX_RT: size must be digits with an optional K, M or G: \"heap=12Q\""},
      {"bad argument setting",
       {"-:stack=0"},
       nullptr,
       [] {},
       64,
       "\"-:\" argument: size must not be zero: \"stack=0\""},
      {"bad environment under a good argument",
       {"-:heap=1M"},
       "frob",
       [] {},
       64,
       "BRENX_RT: unknown setting: \"frob\""},
      {"older module",
       {},
       nullptr,
       [] { fx::fixmod.version -= 1; },
       71,
       "cannot link module \"fixmod\": built for an older runtime (version 409003, this runtime "
       "is 409004)"},
      {"layout",
       {},
       nullptr,
       [] { fx::fixmod.check[2] ^= 1u; },
       71,
       "cannot link module \"fixmod\": built with an incompatible record layout"},
      {"setup hook",
       {},
       nullptr,
       [] { fx::fixmod_setup_result = 9; },
       71,
       "cannot link module \"fixmod\": the setup hook failed with 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ChildResult run = run_main(c.args, c.environment, c.prepare);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message == nullptr ? "" : "fixprog: " + std::string(c.message) + "\n");
  }
}

// The signal that the fixture program raises as its body returns.
int late_signal = 0;

// A signal that arrives after the program's last poll is never lost: as the body returns, it is
// served before the entry returns; once the entry has looked for it, it ends the process at once.
// Either way the output is flushed, one line goes to stderr and the process ends by that signal.
TEST(Startup, EntryServesAnInterruptThatArrivesAfterTheLastPoll) {
  struct Late {
    int signal;
    const char* line;
    bool after_entry;  // raised after the entry has returned, not as the body returns
  };
  const Late cases[] = {
      {SIGINT, "*** INTERRUPTED\n", false},
      {SIGTERM, "*** TERMINATED\n", false},
      {SIGINT, "*** INTERRUPTED\n", true},
      {SIGTERM, "*** TERMINATED\n", true},
  };
  for (const Late& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line << (c.after_entry ? " after the entry" : ""));
    const test_support::ChildResult run = run_main({}, nullptr, [&] {
      late_signal = c.signal;
      if (c.after_entry) {
        fx::before_fixmod_body_returns = [] { rt::console::write("printed"); };
        after_entry_returns = [] { std::raise(late_signal); };
      } else {
        fx::before_fixmod_body_returns = [] {
          rt::console::write("printed");
          std::raise(late_signal);
        };
      }
    });
    EXPECT_EQ(run.signal, c.signal) << run;
    EXPECT_EQ(run.out, "printed");
    EXPECT_EQ(run.err, c.line);
  }
}

// The message names the program by the last component of argv[0], escaped as message items are,
// so that it stays one line whatever argv[0] holds.
TEST(Startup, EntryNamesTheProgramOnOneLineWhateverArgv0Holds) {
  struct Named {
    const char* argv0;
    const char* named;
  };
  const Named cases[] = {
      {"/some/where/fixprog", "fixprog"},
      {"fixprog", "fixprog"},
      {"/some/where/fix\nprog", "fix\\x0aprog"},
      {"dir\n/fix\r\x1b[2Kprog\x7f", "fix\\x0d\\x1b[2Kprog\\x7f"},
      {"", "runtime"},
      {"/some/where/", "runtime"},
  };
  for (const Named& c : cases) {
    SCOPED_TRACE(c.argv0);
    const test_support::ChildResult run = run_main(
        {}, "frob", [] {}, false, &fx::link_runnable_program, c.argv0);
    EXPECT_EQ(run.status, rt::kExitUsage);
    EXPECT_EQ(run.err, std::string(c.named) + ": BRENX_RT: unknown setting: \"frob\"\n");
  }
}

TEST(Startup, EntryWithoutArgumentsOrProgramFails) {
  const test_support::ChildResult no_argv = run_main(
      {}, nullptr, [] {}, true);
  EXPECT_EQ(no_argv.status, rt::kExitSoftware);
  EXPECT_EQ(no_argv.err, "runtime: no argument vector\n");

  const test_support::ChildResult no_program = run_main(
      {}, nullptr, [] {}, false, nullptr);
  EXPECT_EQ(no_program.status, rt::kExitOsError);
  EXPECT_EQ(no_program.err, "fixprog: no program to link\n");
  EXPECT_EQ(no_program.out, "");
}

}  // namespace
