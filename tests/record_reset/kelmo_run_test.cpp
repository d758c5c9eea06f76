// Runs the kelmo program as a child process and checks what it writes and how it exits.
#include <gtest/gtest.h>

#include <csignal>

#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using test_support::StdoutTo;

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  StdoutTo to;
  int status;
  const char* err;  // the whole of stderr
};

const RunCase kRunCases[] = {
    {"Plain", {}, {}, StdoutTo::kPipe, 0, ""},
    {"ArgumentsIgnored", {"a", "-:x", "--help"}, {}, StdoutTo::kPipe, 0, ""},
    {"LocaleInEnvironmentIgnored",
     {},
     {"LC_ALL=de_DE.UTF-8", "LC_NUMERIC=fr_FR.UTF-8"},
     StdoutTo::kPipe,
     0,
     ""},
    {"StdoutFull", {}, {}, StdoutTo::kDevFull, 1, "kelmo: write error: No space left on device\n"},
    {"StdoutClosed", {}, {}, StdoutTo::kClosed, 1, "kelmo: write error: Bad file descriptor\n"},
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class KelmoRun : public testing::TestWithParam<RunCase> {};

TEST_P(KelmoRun, WritesReportOrReportsWriteError) {
  const RunCase& c = GetParam();
  const test_support::ChildResult r = test_support::run_child(KELMO_PATH, c.args, c.env, c.to);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  if (c.to == StdoutTo::kPipe) {
    const std::string golden = test_support::read_file(KELMO_GOLDEN);
    ASSERT_EQ(golden.size(), 84u) << "damaged golden file " << KELMO_GOLDEN;
    EXPECT_EQ(r.out, golden);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, KelmoRun, testing::ValuesIn(kRunCases),
                         [](const testing::TestParamInfo<RunCase>& p) {
                           return std::string(p.param.name);
                         });

// A reader that goes away early ends the program quietly: by SIGPIPE or with a write error,
// never by hanging.
TEST(KelmoRun, ReaderThatQuitsEarly) {
  const test_support::ChildResult r =
      test_support::run_child(KELMO_PATH, {}, {}, StdoutTo::kReaderQuits);
  EXPECT_EQ(r.out, "\n");
  EXPECT_TRUE(r.signal == SIGPIPE || r.status == 0 || r.status == 1) << r.status;
}

}  // namespace
