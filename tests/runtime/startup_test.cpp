// Start-up: the in-process interface on the fixture program, and the start-up entry's exit
// statuses and messages, each run in a child process with its own stdout and stderr.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "library/library.h"
#include "linker.h"
#include "rt/main_char.h"
#include "runtime.h"
#include "symbols.h"
#include "testmod_fixture.h"

namespace {

using ::testing::HasSubstr;
namespace fx = fixprog;

void* link_other_program(rt::GlobalState* /*state*/) {
  return &fx::program_descriptor;
}

TEST(Startup, StartsOnceAndFindsGlobalsAndSymbols) {
  fx::in_fresh_process([] {
    EXPECT_FALSE(rt::started());
    ASSERT_EQ(rt::start(&fx::link_runnable_program, rt::Settings{}), std::nullopt);
    EXPECT_TRUE(rt::started());
    EXPECT_EQ(rt::global("alpha"), &fx::cell_alpha);
    EXPECT_EQ(rt::symbol("beta"), rt::Word::reference_to(&fx::record_beta));
    EXPECT_EQ(rt::global("nothing"), nullptr);

    // Starting again with the same program does nothing; with another one it is refused.
    const std::size_t links = fx::calls().links.size();
    EXPECT_EQ(rt::start(&fx::link_runnable_program, rt::Settings{}), std::nullopt);
    EXPECT_EQ(fx::calls().links.size(), links);
    const auto other = rt::start(&link_other_program, rt::Settings{});
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->status, rt::kExitOsError);

    EXPECT_TRUE(rt::run_modules().ok());
    std::string error;
    EXPECT_TRUE(rt::finish(&error)) << error;
    EXPECT_FALSE(rt::started());
  });
}

// A program of no module of its own: only the runtime library.
rt::LinkerRow library_only_rows[] = {
    {.link = reinterpret_cast<void*>(&___LNK_rtlib), .flags = rt::fixnum(1)},
    {.link = nullptr, .flags = rt::Word{}},
};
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
    const char* const names[] = {"rtkernel#", "+",     "-",       "<=",   "rtnumbers#",
                                 "newline",   "write", "display", "rtio#"};
    const rt::GlobalCell* cell = rt::symbols::first_global();
    for (const char* name : names) {
      ASSERT_NE(cell, nullptr) << name;
      EXPECT_EQ(rt::global(name), cell) << name;
      EXPECT_EQ(rt::symbols::global_name(cell), name);
      EXPECT_EQ(rt::symbol(name).body()[1], rt::name_hash(name)) << name;
      cell = cell->next;
    }
    EXPECT_EQ(cell, nullptr);
    EXPECT_EQ(rt::linker::library_module_count(), rt::linker::modules().size());
  });
}

TEST(Startup, ARefusedModuleFailsStartAndLeavesItUnstarted) {
  fx::in_fresh_process([] {
    fx::fixmod.version += 1;
    const auto failure = rt::start(&fx::link_runnable_program, rt::Settings{});
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->status, rt::kExitOsError);
    EXPECT_THAT(failure->message, HasSubstr("cannot link module \"fixmod\": built for a newer"));
    EXPECT_FALSE(rt::started());
    EXPECT_FALSE(rt::run_modules().ok());
  });
}

// Runs the start-up entry in a child process: `prepare` runs first (in the child), BRENX_RT is
// set to `environment` (null: unset), and `args` follow the program name.
test_support::ChildResult run_main(
    const std::vector<std::string>& args, const char* environment,
    const std::function<void()>& prepare = [] {}, bool null_argv = false,
    rt::LinkFunction link = &fx::link_runnable_program) {
  return test_support::run_in_child([&] {
    if (environment == nullptr) {
      unsetenv("BRENX_RT");
    } else {
      setenv("BRENX_RT", environment, 1);
    }
    prepare();
    std::vector<std::string> strings = {"/some/where/fixprog"};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    return ___main_char(static_cast<int>(strings.size()), null_argv ? nullptr : argv.data(), link,
                        nullptr);
  });
}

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
