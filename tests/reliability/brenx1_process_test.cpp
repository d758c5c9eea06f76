// The brenx1 program as its users see it: its output, its exit statuses, its settings, and how
// it fails when its output cannot be written.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using test_support::StdoutTo;

// What a run prints (the golden file's text).
constexpr char kReport[] = "\n50005000\n\n55\n\n";

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  StdoutTo to;
  int status;
  const char* out;      // the whole of stdout (checked when collected)
  const char* err_has;  // a text that stderr must contain ("" : stderr must be empty)
};

const RunCase kRunCases[] = {
    {"Plain", {}, {}, StdoutTo::kPipe, 0, kReport, ""},
    {"ArgumentsIgnored", {"a", "b", "--help"}, {}, StdoutTo::kPipe, 0, kReport, ""},
    {"GoodSettings",
     {"-:heap=64M,stack=8M"},
     {"BRENX_RT=heap=1G"},
     StdoutTo::kPipe,
     0,
     kReport,
     ""},
    {"StressCollector", {"-:gc-stress"}, {}, StdoutTo::kPipe, 0, kReport, ""},
    {"UnknownItemInArgument", {"-:bogus=1"}, {}, StdoutTo::kPipe, 64, "", "bogus=1"},
    {"BadSuffixInArgument", {"-:heap=12Q"}, {}, StdoutTo::kPipe, 64, "", "heap=12Q"},
    {"OverflowInArgument",
     {"-:stack=99999999999999999999G"},
     {},
     StdoutTo::kPipe,
     64,
     "",
     "stack=99999999999999999999G"},
    {"EmptyValueInArgument", {"-:heap="}, {}, StdoutTo::kPipe, 64, "", "heap="},
    {"ZeroInArgument", {"-:stack=0"}, {}, StdoutTo::kPipe, 64, "", "stack=0"},
    {"UnknownItemInEnvironment", {}, {"BRENX_RT=bogus"}, StdoutTo::kPipe, 64, "", "bogus"},
    {"BadSuffixInEnvironment", {}, {"BRENX_RT=heap=12Q"}, StdoutTo::kPipe, 64, "", "heap=12Q"},
    {"OverflowInEnvironment",
     {},
     {"BRENX_RT=heap=99999999999999999999G"},
     StdoutTo::kPipe,
     64,
     "",
     "heap=99999999999999999999G"},
    {"EmptyValueInEnvironment", {}, {"BRENX_RT=stack="}, StdoutTo::kPipe, 64, "", "stack="},
    {"ZeroInEnvironment", {}, {"BRENX_RT=heap=0"}, StdoutTo::kPipe, 64, "", "heap=0"},
    // Sizes at the edge of what a mapping can hold (pages of 4096 bytes): the largest that can be
    // computed runs, since the stack and the heap map only what the run needs; past it, refused.
    {"LargestStack", {"-:stack=18446744073709473792"}, {}, StdoutTo::kPipe, 0, kReport, ""},
    {"StackPastTheLargest",
     {"-:stack=18446744073709473793"},
     {},
     StdoutTo::kPipe,
     64,
     "",
     "size too large: \"stack=18446744073709473793\""},
    {"StackThatRoundsPastTheTop",
     {},
     {"BRENX_RT=stack=18446744073709547521"},
     StdoutTo::kPipe,
     64,
     "",
     "size too large: \"stack=18446744073709547521\""},
    {"StackOfTheMostBytes",
     {},
     {"BRENX_RT=stack=18446744073709551615"},
     StdoutTo::kPipe,
     64,
     "",
     "size too large: \"stack=18446744073709551615\""},
    {"HalfTheAddressesForTheStack",
     {},
     {"BRENX_RT=stack=9223372036854775808"},
     StdoutTo::kPipe,
     0,
     kReport,
     ""},
    {"LargestHeap", {}, {"BRENX_RT=heap=18446744073709486063"}, StdoutTo::kPipe, 0, kReport, ""},
    {"HeapPastTheLargest",
     {"-:heap=18446744073709486064"},
     {},
     StdoutTo::kPipe,
     64,
     "",
     "size too large: \"heap=18446744073709486064\""},
    {"HeapOfTheMostBytes",
     {"-:heap=18446744073709551615"},
     {},
     StdoutTo::kPipe,
     64,
     "",
     "size too large: \"heap=18446744073709551615\""},
    {"StdoutFull", {}, {}, StdoutTo::kDevFull, 70, "", "No space left on device"},
    {"StdoutClosed", {}, {}, StdoutTo::kClosed, 70, "", "Bad file descriptor"},
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class Brenx1Run : public testing::TestWithParam<RunCase> {};

TEST_P(Brenx1Run, OutputAndStatus) {
  const RunCase& c = GetParam();
  const test_support::ChildResult r = test_support::run_child(BRENX1_PATH, c.args, c.env, c.to);
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.to == StdoutTo::kPipe) {
    EXPECT_EQ(r.out, c.out);
  }
  if (std::string(c.err_has).empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    // A refused setting names its source too.
    if (c.status == 64) {
      const char* source = c.args.empty() ? "BRENX_RT" : "\"-:\" argument";
      EXPECT_NE(r.err.find(source), std::string::npos) << r.err;
    }
    // One line that says what failed.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, Brenx1Run, testing::ValuesIn(kRunCases),
                         [](const testing::TestParamInfo<RunCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(Brenx1Run, MatchesGoldenFile) {
  const test_support::ChildResult r = test_support::run_child(BRENX1_PATH, {});
  EXPECT_EQ(r.out, test_support::read_file(BRENX1_GOLDEN));
  EXPECT_EQ(r.status, 0);
}

// The default settings run in a 64 MiB address space, as some batch systems and containers set:
// the stack and the heap map only what the run needs, not their settings.
TEST(Brenx1Run, RunsInASmallAddressSpace) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' shadow memory alone needs more address space";
#endif
  const test_support::ChildResult r =
      test_support::run_child("/bin/sh", {"-c", "ulimit -v 65536 && exec \"$0\"", BRENX1_PATH});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kReport);
  EXPECT_EQ(r.err, "");
}

// A reader that goes away early ends the program quietly: by SIGPIPE or with status 0.
TEST(Brenx1Run, ReaderThatQuitsEarly) {
  const test_support::ChildResult r =
      test_support::run_child(BRENX1_PATH, {}, {}, StdoutTo::kReaderQuits);
  EXPECT_EQ(r.out, "\n");
  EXPECT_TRUE(r.signal == SIGPIPE || r.status == 0) << r.status << " " << r.err;
}

}  // namespace
