// Runs the built program brenx1 as a child process: its standard output is the 15 bytes of the
// golden file and its exit status 0, whatever arguments it is given (the program reads none).
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

struct ArgumentsCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) {
  *os << c.name;
}

const ArgumentsCase kArgumentsCases[] = {
    {"NoArguments", {}},
    {"ExtraArguments", {"a", "10", "--help", "two words"}},
    // Runtime settings come only from a first argument beginning with "-:".
    {"SettingsLikeArgumentNotFirst", {"x", "-:heap=1"}},
};

class Brenx1Program : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(Brenx1Program, PrintsTheGoldenTextAndExitsWithZero) {
  const std::string expected = test_support::read_file(BRENX1_GOLDEN);
  ASSERT_EQ(expected.size(), 15u) << "damaged golden file " << BRENX1_GOLDEN;
  const test_support::ChildResult r = test_support::run_child(BRENX1_PATH, GetParam().args);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Arguments, Brenx1Program, testing::ValuesIn(kArgumentsCases),
                         [](const testing::TestParamInfo<ArgumentsCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
