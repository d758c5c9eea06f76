// Exact integers of any size: the bignum objects and the limb arithmetic behind generic arithmetic.
//
// A bignum is a movable heap object of subtype 31. Its body is one sign word (kBignumPositive or
// kBignumNegative, a raw word that the collector does not scan) followed by the magnitude's
// 64-bit limbs, least significant first. Invariants: the most significant limb is non-zero, and
// the value lies outside the fixnum range, so that every exact integer has exactly one form.
//
// All limb work is done by GMP's mpn functions. Results are computed into buffers of C++ memory
// first and only then copied into a new object, because allocating may collect and move the
// operands; a view of a bignum is valid only until the next allocation. Results of a few limbs
// (every sum or difference of a fixnum and a small bignum) are computed on the machine stack.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>
#include <string>

#include "rt/check.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace rt::bignum {

using Limb = mp_limb_t;
static_assert(GMP_NUMB_BITS == 64 && sizeof(Limb) == sizeof(Word), "limbs are 64-bit words");

inline constexpr std::uint64_t kBignumPositive = 0;
inline constexpr std::uint64_t kBignumNegative = 1;
inline constexpr std::size_t kSignWords = 1;

// The limbs of a bignum object and its sign.
inline std::size_t limb_count(Word bignum) {
  return header_body_words(bignum.header()) - kSignWords;
}
inline const Limb* limbs(Word bignum) {
  return reinterpret_cast<const Limb*>(bignum.body() + kSignWords);
}
inline bool is_negative(Word bignum) {
  return bignum.body()[0].bits() == kBignumNegative;
}

// The magnitude of a machine integer, which fits one limb.
inline Limb magnitude_of(std::int64_t n) {
  return n < 0 ? Limb{0} - static_cast<Limb>(n) : static_cast<Limb>(n);
}

// The sign and magnitude of an exact integer, read in place. A fixnum's magnitude is kept in the
// view itself, so a view is neither copied nor moved. Zero has size 0 and is never negative.
class ExactView {
 public:
  // `exact` is a fixnum or a bignum.
  explicit ExactView(Word exact) {
    if (exact.is_fixnum()) {
      const std::int64_t n = exact.fixnum_value();
      negative_ = n < 0;
      small_ = magnitude_of(n);
      limbs_ = &small_;
      size_ = n == 0 ? 0 : 1;
      return;
    }
    RT_CHECK(exact.is_bignum(), "an exact view of a non-integer");
    negative_ = is_negative(exact);
    limbs_ = bignum::limbs(exact);
    size_ = static_cast<mp_size_t>(limb_count(exact));
  }
  ExactView(bool negative, const Limb* limbs, mp_size_t size)
      : negative_(negative && size != 0), limbs_(limbs), size_(size) {}
  ExactView(const ExactView&) = delete;
  ExactView& operator=(const ExactView&) = delete;

  bool negative() const { return negative_; }
  const Limb* limbs() const { return limbs_; }
  mp_size_t size() const { return size_; }
  bool is_zero() const { return size_ == 0; }
  void negate() { negative_ = size_ != 0 && !negative_; }

 private:
  bool negative_ = false;
  Limb small_ = 0;
  const Limb* limbs_ = nullptr;
  mp_size_t size_ = 0;
};

// a + b as a value: a fixnum when it fits, otherwise a new bignum. May collect, once both views
// have been read.
Word sum(ProcessorState& ps, const ExactView& a, const ExactView& b);
// b + n as sum gives it, where b is a bignum, negated when `negated`, and n a fixnum or the
// negation of one (|n| <= 2^61).
Word sum_with_fixnum(ProcessorState& ps, Word bignum, bool negated, std::int64_t n);
// -1, 0 or 1 as a < b, a = b, a > b.
int compare(const ExactView& a, const ExactView& b);

// The value of a machine integer: a fixnum when it fits, otherwise a new bignum. May collect.
Word make_integer(ProcessorState& ps, std::int64_t n);

// The double nearest to an exact integer (ties to even); beyond the double range, an infinity.
double to_double(const ExactView& exact);

// An integral, finite double as an exact integer, held in the object itself.
class DoubleInteger {
 public:
  explicit DoubleInteger(double integral);
  const ExactView& view() const { return view_; }

 private:
  // 2^1023 times a 53-bit mantissa needs 1076 bits, 17 limbs.
  static constexpr std::size_t kMaxLimbs = 17;
  std::array<Limb, kMaxLimbs> limbs_;  // only the limbs in use are written
  ExactView view_;
};

// Appends the decimal digits of a bignum, with a leading "-" when it is negative.
void append_decimal(std::string& out, Word bignum);

}  // namespace rt::bignum
