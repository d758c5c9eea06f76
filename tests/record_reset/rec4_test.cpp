// The reset function: every field ends up as the all-zero bit pattern whatever it held, the
// returned copy is cleared too, and nothing outside the record is touched.
#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rec4.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct ResetCase {
  const char* name;
  rec4 rec;
};

// NaNs, infinities and negative zeros defeat a reset that computes zero from the old value
// (x - x, x * 0.0, ...) instead of storing it.
const ResetCase kResetCases[] = {
    {"Report", {202.47, 3.8, -4.8, 5.8}},
    {"NaNs", {kNaN, -kNaN, std::numeric_limits<double>::signaling_NaN(), kNaN}},
    {"Infinities", {kInf, -kInf, -kInf, kInf}},
    {"NegativeZeros", {-0.0, 1.0, -0.0, -0.0}},
    {"Extremes",
     {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::max(), -std::numeric_limits<double>::denorm_min()}},
    {"AlreadyCleared", {0.0, 0.0, 0.0, 0.0}},
};

// Four +0.0, compared bit for bit, field by field (so a -0.0 or a NaN shows up by name).
void ExpectPositiveZeros(const rec4& r, const std::string& what) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r.val01), 0u) << what << ".val01";
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r.val02), 0u) << what << ".val02";
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r.val03), 0u) << what << ".val03";
  EXPECT_EQ(std::bit_cast<std::uint64_t>(r.val04), 0u) << what << ".val04";
}

void PrintTo(const ResetCase& c, std::ostream* os) {
  *os << c.name;
}

class Reset : public testing::TestWithParam<ResetCase> {};

TEST_P(Reset, ClearsRecordAndReturnsClearedCopyThroughTheBox) {
  rec4_box box = {GetParam().rec, &t3_vrt_guiling};
  const rec4 copy = box.reset(&box.rec);
  ExpectPositiveZeros(box.rec, "record");
  ExpectPositiveZeros(copy, "copy");
  // The pointer sits right after the record: a store past val04 would land on it.
  ASSERT_EQ(box.reset, &t3_vrt_guiling);

  const rec4 again = box.reset(&box.rec);
  ExpectPositiveZeros(box.rec, "record after second call");
  ExpectPositiveZeros(again, "second copy");
  EXPECT_EQ(box.reset, &t3_vrt_guiling);
}

TEST_P(Reset, ResultAssignedBackLeavesZeros) {
  rec4_box box = {GetParam().rec, &t3_vrt_guiling};
  box.rec = box.reset(&box.rec);
  ExpectPositiveZeros(box.rec, "record");
  EXPECT_EQ(box.reset, &t3_vrt_guiling);
}

INSTANTIATE_TEST_SUITE_P(Records, Reset, testing::ValuesIn(kResetCases),
                         [](const testing::TestParamInfo<ResetCase>& p) {
                           return std::string(p.param.name);
                         });

// Each call hands back its own copy: refilling the record and resetting it again must not
// reach copies returned earlier.
TEST(ResetCopies, EarlierCopiesSurviveLaterCalls) {
  rec4 r = kResetCases[0].rec;
  std::vector<rec4> copies;
  for (const ResetCase& c : kResetCases) {
    r = c.rec;
    copies.push_back(t3_vrt_guiling(&r));
    copies.back().val01 = 1.5;  // a copy is independent of the record it came from
    ExpectPositiveZeros(r, std::string("record after ") + c.name);
  }
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::string what = std::string("copy from ") + kResetCases[i].name;
    EXPECT_EQ(copies[i].val01, 1.5) << what;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(copies[i].val02), 0u) << what;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(copies[i].val03), 0u) << what;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(copies[i].val04), 0u) << what;
  }
}

}  // namespace
