// Written and display forms: a table of values and the texts they print as, and the bounds that
// keep long and circular lists printable.
#include "print.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "heap.h"
#include "number_values.h"
#include "rt/layout.h"

namespace rt {
namespace {

using print::Form;
using testing::make_exact;
using testing::power_of_two;
using testing::test_processor;

// Checks the printer by building values by hand and comparing the exact text they print as. The
// helpers below write object bodies straight into the test heap, while one symbol and one nameless
// procedure block are static records outside it. A table covers each kind of value in written and
// display form. Random doubles are then printed and read back, and lists at, over and without a
// length limit check where output is cut off. The heap comes from test_processor, which sets it up
// on first use and shares it between the tests.
Word flonum(double d) {
  return heap::make_flonum(test_processor(), d);
}

// The body holds one 32-bit unit per character and no terminator, so its byte length alone gives
// the length: three characters take 12 bytes. An empty string copies nothing.
Word string_of(const std::u32string& characters) {
  const Word s = heap::allocate(test_processor(), Subtype::kString, 4 * characters.size());
  std::memcpy(static_cast<void*>(s.body()), characters.data(), 4 * characters.size());
  return s;
}

// A pair: its body holds the car, then the cdr.
Word cons(Word car, Word cdr) {
  // The size is in bytes and leaves out the header word, which lies in front of the body.
  const Word pair = heap::allocate(test_processor(), Subtype::kPair, 2 * sizeof(Word));
  // The reference carries the pair tag in its low bits. Taking the tag off gives the address of
  // the header, and one word further is the car.
  Word* body = reinterpret_cast<Word*>(pair.bits() - static_cast<std::uint64_t>(Tag::kPair)) + 1;
  body[0] = car;
  body[1] = cdr;
  return pair;
}
// Builds from the back, because a pair needs its finished tail as cdr: for {1, 2, 3} it makes (3),
// then (2 3), then (1 2 3). With no elements the result is the empty list itself.
Word list_of(const std::vector<Word>& elements) {
  Word list = kEmptyList;
  for (auto e = elements.rbegin(); e != elements.rend(); ++e) list = cons(*e, list);
  return list;
}

// A linked symbol: the symbol header, then its name string's reference.
alignas(8) auto name_foo = make_permanent_string("foo");
// The alignment keeps the low address bits clear for a tag, as the +1 on the name's address needs.
// The hash must be taken from the same text as the name.
alignas(8) SymbolRecord symbol_foo = {.first = kSymbolHeader,
                                      .name = reinterpret_cast<std::uintptr_t>(&name_foo) + 1,
                                      .hash = name_hash("foo"),
                                      .chain = Word(),
                                      .cell = nullptr};

// A procedure without a name: an entry label in a block whose head names nothing.
void no_code(ProcessorState*) {}
// The first entry is the block's head, and its false info is what leaves the procedure nameless.
// The second is the label that the table refers to, so the printer has to get from there to the
// head.
alignas(8) LabelEntry unnamed_block[] = {
    {.host_label = kFalse.bits(),
     .host = nullptr,
     .header = permanent_vector_header(1),
     .info = kFalse.bits()},
    {.host_label = 1, .host = &no_code, .header = entry_label_header(2), .info = 0},
};

// The value is made by a function rather than stored, so that each object is allocated only when
// its row is reached.
struct Case {
  std::string what;
  std::function<Word()> make;
  std::string written;
  std::optional<std::string> displayed;  // none: as written
};

TEST(Print, ValuesPrintInTheirWrittenAndDisplayForms) {
  const double inf = std::numeric_limits<double>::infinity();
  // Both big integers must outlive the loop below, since their rows capture them by reference and
  // build the bignums only there.
  mpz_class three_to_100;
  mpz_ui_pow_ui(three_to_100.get_mpz_t(), 3, 100);
  mpz_class ten_to_40;
  mpz_ui_pow_ui(ten_to_40.get_mpz_t(), 10, 40);
  // Several rows sit on either side of a limit. Fixnums end at 2^61 - 1, so 2^61 is the first
  // positive bignum. Plain notation holds at 1e20 and 1e-6 but gives way to an exponent at 1e21
  // and 1e-7. A NaN prints the same with either sign, whereas -0.0 keeps its sign.
  const std::vector<Case> cases = {
      // Exact integers.
      {"zero", [] { return fixnum(0); }, "0", std::nullopt},
      {"largest fixnum", [] { return fixnum(kFixnumMax); }, "2305843009213693951", std::nullopt},
      {"smallest fixnum", [] { return fixnum(kFixnumMin); }, "-2305843009213693952", std::nullopt},
      {"smallest bignum", [] { return make_exact(power_of_two(61)); }, "2305843009213693952",
       std::nullopt},
      {"2^64", [] { return make_exact(power_of_two(64)); }, "18446744073709551616", std::nullopt},
      {"10^40", [&] { return make_exact(ten_to_40); }, ten_to_40.get_str(), std::nullopt},
      {"-3^100", [&] { return make_exact(-three_to_100); }, mpz_class(-three_to_100).get_str(),
       std::nullopt},
      {"2^1000", [] { return make_exact(power_of_two(1000)); }, power_of_two(1000).get_str(),
       std::nullopt},
      // Flonums: shortest round-trip digits.
      {"0.1", [] { return flonum(0.1); }, "0.1", std::nullopt},
      {"-2.5", [] { return flonum(-2.5); }, "-2.5", std::nullopt},
      {"6.0", [] { return flonum(6.0); }, "6.", std::nullopt},
      {"-0.0", [] { return flonum(-0.0); }, "-0.", std::nullopt},
      {"100.0", [] { return flonum(100.0); }, "100.", std::nullopt},
      {"0.001", [] { return flonum(0.001); }, "0.001", std::nullopt},
      {"3.5714285714285716", [] { return flonum(3.5714285714285716); }, "3.5714285714285716",
       std::nullopt},
      {"1.2345678901234568e20", [] { return flonum(123456789012345680000.0); },
       "123456789012345680000.", std::nullopt},
      {"1e21", [] { return flonum(1e21); }, "1e21", std::nullopt},
      {"1e100", [] { return flonum(1e100); }, "1e100", std::nullopt},
      {"1e-7", [] { return flonum(1e-7); }, "1e-7", std::nullopt},
      {"1.2345e-5", [] { return flonum(1.2345e-5); }, "0.000012345", std::nullopt},
      {"1e-6", [] { return flonum(1e-6); }, "0.000001", std::nullopt},
      {"100000.0", [] { return flonum(100000.0); }, "100000.", std::nullopt},
      {"1e20", [] { return flonum(1e20); }, "100000000000000000000.", std::nullopt},
      {"-1.5e300", [] { return flonum(-1.5e300); }, "-1.5e300", std::nullopt},
      {"smallest subnormal", [] { return flonum(5e-324); }, "5e-324", std::nullopt},
      {"largest double", [] { return flonum(std::numeric_limits<double>::max()); },
       "1.7976931348623157e308", std::nullopt},
      {"+inf", [=] { return flonum(inf); }, "+inf.0", std::nullopt},
      {"-inf", [=] { return flonum(-inf); }, "-inf.0", std::nullopt},
      {"nan", [] { return flonum(std::nan("")); }, "+nan.0", std::nullopt},
      {"negative nan", [] { return flonum(-std::nan("")); }, "+nan.0", std::nullopt},
      // Special objects.
      {"false", [] { return kFalse; }, "#f", std::nullopt},
      {"true", [] { return kTrue; }, "#t", std::nullopt},
      {"empty list", [] { return kEmptyList; }, "()", std::nullopt},
      {"void", [] { return kVoid; }, "#!void", std::nullopt},
      {"eof", [] { return kEof; }, "#!eof", std::nullopt},
      {"unbound", [] { return kUnbound; }, "#!unbound", std::nullopt},
      {"second unbound", [] { return kUnbound2; }, "#!unbound", std::nullopt},
      {"absent", [] { return kAbsent; }, "#!absent", std::nullopt},
      {"unknown special", [] { return Word::from_signed(-34); }, "#<special -34>", std::nullopt},
      // Strings: escapes in the written form only; UTF-8 in both.
      {"string with escapes", [] { return string_of(U"a\"b\\c\nd\te\rf"); },
       "\"a\\\"b\\\\c\\nd\\te\\rf\"", "a\"b\\c\nd\te\rf"},
      {"empty string", [] { return string_of(U""); }, "\"\"", ""},
      {"control character", [] { return string_of(U"\x01|\x7f"); }, "\"\\x1;|\\x7f;\"",
       "\x01|\x7f"},
      {"non-ASCII", [] { return string_of(U"\u00e9\u20ac\U0001F600"); },
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"surrogate code point", [] { return string_of(std::u32string(1, char32_t{0xD800})); },
       "\"\\xd800;\"", "\xEF\xBF\xBD"},
      // Symbols, procedures, other objects.
      {"symbol", [] { return Word::reference_to(&symbol_foo); }, "foo", std::nullopt},
      {"procedure without a name", [] { return label_reference(&unnamed_block[1]); },
       "#<procedure>", std::nullopt},
      {"ratnum", [] { return heap::allocate(test_processor(), Subtype::kRatnum, 16); },
       "#<object subtype 2>", std::nullopt},
      // Lists.
      {"list",
       [] {
         return list_of({fixnum(1), fixnum(2), fixnum(3)});
       },
       "(1 2 3)", std::nullopt},
      {"dotted pair", [] { return cons(fixnum(1), fixnum(2)); }, "(1 . 2)", std::nullopt},
      {"nested list",
       [] {
         return list_of({list_of({fixnum(1), flonum(2.5)}), string_of(U"s"), kEmptyList});
       },
       "((1 2.5) \"s\" ())", "((1 2.5) s ())"},
  };
  for (const Case& c : cases) {
    // One object serves both forms, so printing it the first time must leave it unchanged.
    const Word value = c.make();
    EXPECT_EQ(print::to_string(value, Form::kWrite), c.written) << c.what;
    // The empty string's row sets its display text to "", which counts as a value, so it is not
    // replaced by the written form with its quotes.
    EXPECT_EQ(print::to_string(value, Form::kDisplay), c.displayed.value_or(c.written)) << c.what;
  }
}

TEST(Print, AppendKeepsWhatIsAlreadyThere) {
  std::string out = "x = ";
  print::append(out, fixnum(-7), Form::kDisplay);
  EXPECT_EQ(out, "x = -7");
}

// Every finite double prints in a form that the C library reads back as the same double, in
// plain notation exactly for magnitudes from 1e-6 up to 1e21 (exclusive) and zero.
TEST(Print, FlonumsReadBackAsTheSameDouble) {
  // The fixed seed gives the same sequence of draws in each run.
  std::mt19937_64 random(20240601);
  // Even rounds take 64 random bits as a double. Odd rounds shift a random integer right by 0 to
  // 63 bits and divide it by a power of ten from 10^0 to 10^29.
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns cover every exponent; scaled integers cover the plain range densely.
    const double d = i % 2 == 0 ? std::bit_cast<double>(random())
                                : static_cast<double>(random() >> (random() % 64)) /
                                      std::pow(10.0, static_cast<double>(random() % 30));
    // Random bits can form infinities and NaNs, whose texts such as "+nan.0" are not meant for
    // strtod.
    if (!std::isfinite(d)) continue;
    const std::string text = print::to_string(flonum(d));
    const double back = std::strtod(text.c_str(), nullptr);
    // Comparing bits tells -0.0 from 0.0, which == would accept as equal.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << text;
    const bool plain = text.find('e') == std::string::npos;
    const double magnitude = std::fabs(d);
    EXPECT_EQ(plain, magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) << text;
    EXPECT_EQ(text.find("e+"), std::string::npos) << text;
    // An exponent has no leading zero: 1e-7 must not come out as 1e-07, the way printf writes it.
    EXPECT_EQ(text.find("e0"), std::string::npos) << text;
    EXPECT_EQ(text.find("e-0"), std::string::npos) << text;
    if (plain) {
      // The point marks a flonum: 6.0 prints as "6.", while the fixnum 6 prints as "6".
      EXPECT_NE(text.find('.'), std::string::npos) << text;
    }
  }
}

// "(" and the numbers first to last, each followed by a space.
std::string list_text_from(int first, int last) {
  // The closing parenthesis is left to the caller: 0 to 2 gives "(0 1 2 " with its trailing space.
  std::string text = "(";
  for (int i = first; i <= last; ++i) text += std::to_string(i) + " ";
  return text;
}

TEST(Print, LongAndCircularListsPrintInBoundedSpace) {
  std::vector<Word> elements;
  // One element more than the 1000 that are printed, so the last, 1000, is replaced by "...".
  for (int i = 0; i < 1001; ++i) elements.push_back(fixnum(i));
  EXPECT_EQ(print::to_string(list_of(elements)), list_text_from(0, 999) + "...)");
  // With exactly 1000 elements left, the list prints in full and without dots.
  elements.pop_back();
  EXPECT_EQ(print::to_string(list_of(elements)), list_text_from(0, 998) + "999)");

  // A list whose last pair points back to its first: its cdr chain never ends.
  const Word cycle = cons(fixnum(0), kEmptyList);
  const Word head = cons(fixnum(1), cycle);
  // The 3 is the pair tag, which cons subtracts by name; the two must agree.
  Word* cycle_body = reinterpret_cast<Word*>(cycle.bits() - 3) + 1;
  // The loop can be closed only now, since head had to be built on top of cycle first.
  cycle_body[1] = head;
  const std::string circular = print::to_string(head);
  // 1000 elements of one digit and one space make 2000 characters, and "(...)" adds 5, for 2005 in
  // all.
  EXPECT_EQ(circular.size(), std::string("(...)").size() + 2 * 1000);
  EXPECT_EQ(circular.substr(0, 9), "(1 0 1 0 ");
  EXPECT_EQ(circular.substr(circular.size() - 5), " ...)");

  // A pair that is its own car: it nests without end.
  const Word self = cons(kEmptyList, kEmptyList);
  Word* self_body = reinterpret_cast<Word*>(self.bits() - 3) + 1;
  // Only the car is redirected. The cdr stays the empty list, so each level closes right after its
  // car.
  self_body[0] = self;
  // Nesting has its own limit: 100 levels open, the next one prints as "...", and all 100 are
  // closed again.
  EXPECT_EQ(print::to_string(self), std::string(100, '(') + "..." + std::string(100, ')'));
}

}  // namespace
}  // namespace rt
