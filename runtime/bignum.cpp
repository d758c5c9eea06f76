#include "bignum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "heap.h"
#include "rt/check.h"

namespace rt::bignum {

namespace {

constexpr int kLimbBits = GMP_NUMB_BITS;

// Sums of up to this many limbs are computed on the machine stack.
constexpr std::size_t kStackLimbs = 8;

// Limbs in use once leading zero limbs are dropped.
mp_size_t significant_size(const Limb* limbs, mp_size_t size) {
  while (size > 0 && limbs[size - 1] == 0) --size;
  return size;
}

// Whether a one-limb magnitude with this sign lies in the fixnum range.
bool fits_fixnum(bool negative, Limb magnitude) {
  const auto max_magnitude = static_cast<Limb>(kFixnumMax) + (negative ? 1 : 0);
  return magnitude <= max_magnitude;
}

Word fixnum_of(bool negative, Limb magnitude) {
  const auto value = static_cast<std::int64_t>(magnitude);
  return fixnum(negative ? -value : value);
}

// Compares the magnitudes of two canonical limb vectors.
int compare_magnitudes(const ExactView& a, const ExactView& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = mpn_cmp(a.limbs(), b.limbs(), a.size());
  return (order > 0) - (order < 0);
}

// out = the magnitude of `longer` plus that of `shorter`, which has no more limbs; returns the
// carry out of longer.size() limbs.
Limb add_magnitudes(Limb* out, const ExactView& longer, const ExactView& shorter) {
  switch (shorter.size()) {
    case 0:
      mpn_copyi(out, longer.limbs(), longer.size());
      return 0;
    case 1:
      return mpn_add_1(out, longer.limbs(), longer.size(), shorter.limbs()[0]);
    default:
      return mpn_add(out, longer.limbs(), longer.size(), shorter.limbs(), shorter.size());
  }
}

// out = the magnitude of `larger` less that of `smaller`, which is not larger, in larger.size()
// limbs.
void subtract_magnitudes(Limb* out, const ExactView& larger, const ExactView& smaller) {
  [[maybe_unused]] const Limb borrow =
      smaller.size() == 1
          ? mpn_sub_1(out, larger.limbs(), larger.size(), smaller.limbs()[0])
          : mpn_sub(out, larger.limbs(), larger.size(), smaller.limbs(), smaller.size());
  RT_CHECK(borrow == 0, "the larger magnitude borrowed");
}

// A new bignum holding `size` canonical limbs (the value outside the fixnum range).
Word allocate_bignum(ProcessorState& ps, bool negative, const Limb* magnitude, mp_size_t size) {
  const auto limbs_bytes = static_cast<std::size_t>(size) * sizeof(Limb);
  // Every body word is written below, before anything else may allocate.
  const Word object =
      heap::allocate_uninitialized(ps, Subtype::kBignum, kSignWords * sizeof(Word) + limbs_bytes);
  Word* body = object.body();
  body[0] = Word::from_bits(negative ? kBignumNegative : kBignumPositive);
  std::transform(magnitude, magnitude + size, body + kSignWords, Word::from_bits);
  return object;
}

// The value of a sign and a magnitude of `size` limbs, which may carry leading zero limbs: a
// fixnum when it fits, otherwise a new bignum.
Word integer_of(ProcessorState& ps, bool negative, const Limb* magnitude, mp_size_t size) {
  size = significant_size(magnitude, size);
  if (size == 0) return fixnum(0);
  if (size == 1 && fits_fixnum(negative, magnitude[0])) return fixnum_of(negative, magnitude[0]);
  return allocate_bignum(ps, negative, magnitude, size);
}

// The sum of two exact integers as written by add_into: its sign and the limbs written, which may
// include leading zero limbs.
struct SignedMagnitude {
  bool negative;
  mp_size_t size;
};

// Writes a + b into `out`, which has room for max(a.size(), b.size()) + 1 limbs.
SignedMagnitude add_into(Limb* out, const ExactView& a, const ExactView& b) {
  if (a.negative() == b.negative() || a.is_zero() || b.is_zero()) {
    // Same signs (or a zero): the magnitudes add, the sign is the non-zero operand's.
    const ExactView& longer = a.size() >= b.size() ? a : b;
    const ExactView& shorter = a.size() >= b.size() ? b : a;
    out[longer.size()] = add_magnitudes(out, longer, shorter);
    return {.negative = longer.negative() || shorter.negative(), .size = longer.size() + 1};
  }
  // Opposite signs: the smaller magnitude comes off the larger, which gives the sign.
  const int order = compare_magnitudes(a, b);
  if (order == 0) return {.negative = false, .size = 0};
  const ExactView& larger = order > 0 ? a : b;
  const ExactView& smaller = order > 0 ? b : a;
  subtract_magnitudes(out, larger, smaller);
  return {.negative = larger.negative(), .size = larger.size()};
}

}  // namespace

Word sum(ProcessorState& ps, const ExactView& a, const ExactView& b) {
  const auto room = static_cast<std::size_t>(std::max(a.size(), b.size())) + 1;
  if (room <= kStackLimbs) {
    std::array<Limb, kStackLimbs> out;  // written by add_into
    const SignedMagnitude result = add_into(out.data(), a, b);
    return integer_of(ps, result.negative, out.data(), result.size);
  }
  std::vector<Limb> out(room);
  const SignedMagnitude result = add_into(out.data(), a, b);
  return integer_of(ps, result.negative, out.data(), result.size);
}

Word sum_with_fixnum(ProcessorState& ps, Word bignum, bool negated, std::int64_t n) {
  const auto size = static_cast<mp_size_t>(limb_count(bignum));
  const Limb n_magnitude = magnitude_of(n);
  if (static_cast<std::size_t>(size) >= kStackLimbs) {
    ExactView b(bignum);
    if (negated) b.negate();
    return sum(ps, b, ExactView(n < 0, &n_magnitude, n == 0 ? 0 : 1));
  }
  // A bignum's magnitude is at least 2^61 and a fixnum's at most 2^61: the bignum gives the sign,
  // and taking the fixnum's magnitude off never borrows.
  const bool negative = is_negative(bignum) != negated;
  // Magnitudes that add within one limb give a larger one-limb magnitude, a bignum again: the
  // usual case of a running sum, made without the general limb buffer.
  Limb one_limb_sum;
  if (size == 1 && negative == (n < 0) &&
      !__builtin_add_overflow(limbs(bignum)[0], n_magnitude, &one_limb_sum)) {
    return allocate_bignum(ps, negative, &one_limb_sum, 1);
  }
  std::array<Limb, kStackLimbs> out;  // size + 1 limbs written below
  mp_size_t out_size = size;
  if (negative == (n < 0)) {
    out[static_cast<std::size_t>(size)] = mpn_add_1(out.data(), limbs(bignum), size, n_magnitude);
    ++out_size;
  } else {
    mpn_sub_1(out.data(), limbs(bignum), size, n_magnitude);
  }
  return integer_of(ps, negative, out.data(), out_size);
}

int compare(const ExactView& a, const ExactView& b) {
  if (a.negative() != b.negative()) return a.negative() ? -1 : 1;
  const int magnitude_order = compare_magnitudes(a, b);
  return a.negative() ? -magnitude_order : magnitude_order;
}

Word make_integer(ProcessorState& ps, std::int64_t n) {
  if (rt::fits_fixnum(n)) return fixnum(n);
  const Limb magnitude = magnitude_of(n);
  return allocate_bignum(ps, n < 0, &magnitude, 1);
}

double to_double(const ExactView& exact) {
  if (exact.is_zero()) return 0.0;
  const Limb* limbs = exact.limbs();
  const mp_size_t size = exact.size();
  double magnitude;
  if (size == 1) {
    magnitude = static_cast<double>(limbs[0]);  // one rounding, by the hardware
  } else {
    // Keep the top 64 bits, fold every bit below them into the lowest kept bit (a sticky bit, so
    // that a tie of the 53-bit rounding is told from a value just above it), round once, scale.
    const int bits = static_cast<int>(size) * kLimbBits - std::countl_zero(limbs[size - 1]);
    const int shift = bits - kLimbBits;
    const mp_size_t limb_shift = shift / kLimbBits;
    const auto bit_shift = static_cast<unsigned>(shift % kLimbBits);
    Limb top;
    bool sticky = limb_shift > 0 && !mpn_zero_p(limbs, limb_shift);
    if (bit_shift == 0) {
      top = limbs[limb_shift];
    } else {
      Limb window[2];
      const Limb shifted_out = mpn_rshift(window, limbs + limb_shift, size - limb_shift, bit_shift);
      top = window[0];
      sticky = sticky || shifted_out != 0;
    }
    magnitude = std::ldexp(static_cast<double>(top | (sticky ? 1 : 0)), shift);
  }
  return exact.negative() ? -magnitude : magnitude;
}

namespace {

// Fills `limbs` with the magnitude of an integral, finite double; returns the limbs in use.
template <std::size_t N>
mp_size_t fill_from_double(std::array<Limb, N>& limbs, double integral) {
  RT_CHECK(std::isfinite(integral) && std::trunc(integral) == integral, "a non-integral double");
  constexpr int kMantissaBits = 52;
  constexpr int kExponentBias = 1075;  // value = mantissa * 2^(exponent - bias)
  constexpr std::uint64_t kExponentMask = 0x7FF;
  const auto bits = std::bit_cast<std::uint64_t>(integral);
  const auto biased = static_cast<int>((bits >> kMantissaBits) & kExponentMask);
  Limb mantissa = bits & ((std::uint64_t{1} << kMantissaBits) - 1);
  if (biased == 0) return 0;  // zero, the only integral value without the implicit bit
  mantissa |= std::uint64_t{1} << kMantissaBits;
  const int exponent = biased - kExponentBias;
  if (exponent <= 0) {
    limbs[0] = exponent <= -kLimbBits ? 0 : mantissa >> -exponent;
    return significant_size(limbs.data(), 1);
  }
  const auto limb_shift = static_cast<std::size_t>(exponent / kLimbBits);
  const auto bit_shift = static_cast<unsigned>(exponent % kLimbBits);
  RT_CHECK(limb_shift + 2 <= N, "a double beyond the limb buffer");
  std::fill_n(limbs.begin(), limb_shift, Limb{0});
  limbs[limb_shift] = mantissa;
  limbs[limb_shift + 1] =
      bit_shift == 0 ? 0 : mpn_lshift(&limbs[limb_shift], &limbs[limb_shift], 1, bit_shift);
  return significant_size(limbs.data(), static_cast<mp_size_t>(limb_shift + 2));
}

}  // namespace

DoubleInteger::DoubleInteger(double integral)
    : view_(std::signbit(integral), limbs_.data(), fill_from_double(limbs_, integral)) {}

void append_decimal(std::string& out, Word bignum) {
  // mpn_get_str overwrites its input, so it works on a copy of the limbs.
  const auto size = static_cast<mp_size_t>(limb_count(bignum));
  std::vector<Limb> scratch(limbs(bignum), limbs(bignum) + size);
  // Each 64-bit limb gives fewer than 20 decimal digits; one more character is asked for.
  constexpr std::size_t kDigitsPerLimb = 20;
  std::vector<unsigned char> digits(static_cast<std::size_t>(size) * kDigitsPerLimb + 1);
  const std::size_t count = mpn_get_str(digits.data(), 10, scratch.data(), size);
  // The digits come as values 0 to 9, possibly with leading zeros.
  std::size_t first = 0;
  while (first + 1 < count && digits[first] == 0) ++first;
  if (is_negative(bignum)) out.push_back('-');
  for (std::size_t i = first; i < count; ++i) out.push_back(static_cast<char>('0' + digits[i]));
}

}  // namespace rt::bignum
