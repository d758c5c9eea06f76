// Numbers for the arithmetic and printer tests, built and read back independently of the code
// under test: bignum objects are laid out here from GMP integers (sign word, then limbs least
// significant first), and results are decoded into GMP integers with every invariant checked.
#pragma once

#include <gmp.h>
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "heap.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace rt::testing {

// The one processor of a test process, with a heap and no frames (R0 holds no return point).
inline ProcessorState& test_processor() {
  static ProcessorState* ps = [] {
    auto* state = new ProcessorState{};
    state->r0 = state->r1 = state->r2 = state->r3 = state->r4 = kVoid;
    constexpr std::size_t kTestHeapBytes = std::size_t{256} << 20;
    heap::initialize(*state, kTestHeapBytes, false);
    return state;
  }();
  return *ps;
}

inline constexpr std::uint64_t kPositiveSign = 0;
inline constexpr std::uint64_t kNegativeSign = 1;

inline bool fits_fixnum(const mpz_class& n) {
  return n >= mpz_class(std::to_string(kFixnumMin)) && n <= mpz_class(std::to_string(kFixnumMax));
}

// An exact integer value: a fixnum when it fits, otherwise a bignum object laid out by hand.
inline Word make_exact(const mpz_class& n) {
  if (fits_fixnum(n)) return fixnum(std::stoll(n.get_str()));
  std::vector<std::uint64_t> limbs((mpz_sizeinbase(n.get_mpz_t(), 2) + 63) / 64);
  std::size_t count = 0;
  mpz_export(limbs.data(), &count, -1, sizeof(std::uint64_t), 0, 0, n.get_mpz_t());
  const Word object = heap::allocate(test_processor(), Subtype::kBignum, 8 * (1 + count));
  object.body()[0] = Word::from_bits(n < 0 ? kNegativeSign : kPositiveSign);
  std::memcpy(static_cast<void*>(object.body() + 1), limbs.data(), 8 * count);
  return object;
}

inline mpz_class power_of_two(unsigned long k) {
  mpz_class n;
  mpz_ui_pow_ui(n.get_mpz_t(), 2, k);
  return n;
}

// The value of an exact result, which must be in canonical form: a fixnum when it fits, otherwise
// a movable bignum with a valid sign word, no leading zero limb and a value outside the fixnum
// range.
inline mpz_class exact_value(Word w) {
  if (w.is_fixnum()) return mpz_class(std::to_string(w.fixnum_value()));
  if (!w.is_bignum()) {
    ADD_FAILURE() << "not an exact integer: bits " << std::hex << w.bits();
    return 0;
  }
  const std::uint64_t header = w.header();
  EXPECT_EQ(header_head_tag(header), HeadTag::kMovable);
  const std::uint64_t words = header_body_words(header);
  EXPECT_EQ(header_body_bytes(header) % 8, 0u);
  EXPECT_GE(words, 2u) << "a bignum without limbs";
  const std::uint64_t sign = w.body()[0].bits();
  EXPECT_TRUE(sign == kPositiveSign || sign == kNegativeSign) << "sign word " << sign;
  const Word* limbs = w.body() + 1;
  EXPECT_NE(limbs[words - 2].bits(), 0u) << "a leading zero limb";
  mpz_class n;
  mpz_import(n.get_mpz_t(), words - 1, -1, sizeof(std::uint64_t), 0, 0, limbs);
  if (sign == kNegativeSign) n = -n;
  EXPECT_FALSE(fits_fixnum(n)) << "a bignum holding the fixnum " << n.get_str();
  return n;
}

}  // namespace rt::testing
