// Value words: the encoding that compiled code and the runtime share.
//
// Every value is one 64-bit word whose two low bits are its tag:
//
//   63                                                            2 1 0
//  +---------------------------------------------------------------+---+
//  |  integer n, two's complement (the word is n * 4)               |00 |  fixnum
//  |  address of the header word + 1 (the header is 8-aligned)      |01 |  memory object
//  |  one fixed word per object (false -2, true -6, '() -10, ...)   |10 |  special object
//  |  address of the pair's header word + 3                         |11 |  pair
//  +---------------------------------------------------------------+---+
//
// A memory object is a header word followed by its body, in whole words:
//
//   63                                        8 7          3 2      0
//  +-------------------------------------------+------------+--------+
//  |  body length in bytes                     |  subtype   |head tag|
//  +-------------------------------------------+------------+--------+
//
// Head tag 0 marks an object that compiled code or the runtime allocated in the
// heap, which the collector may move; head tag 6 a permanent object that never
// moves (labels, symbols, name strings, module constants).
//
// Invariants: fixnum arithmetic works on the tagged words directly (the signed
// 64-bit sum or difference of two fixnum words is the fixnum word of the result,
// and overflows exactly when the result leaves the fixnum range; a signed
// comparison of the words compares the values); a type test is at most a tag
// test and one masked header byte; only the false object counts as false.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

#include "rt/check.h"

namespace rt {

enum class Tag : std::uint64_t {
  kFixnum = 0,
  kMemory = 1,
  kSpecial = 2,
  kPair = 3,
};
inline constexpr std::uint64_t kTagMask = 0x3;
inline constexpr int kTagBits = 2;

inline constexpr std::int64_t kFixnumMin = -(std::int64_t{1} << 61);     // word 0x8000000000000000
inline constexpr std::int64_t kFixnumMax = (std::int64_t{1} << 61) - 1;  // word 0x7FFFFFFFFFFFFFFC

// Head tags (header bits 0-2).
enum class HeadTag : std::uint64_t {
  kMovable = 0,    // allocated in the heap; the collector may move it
  kForwarded = 1,  // collector only: the body's first word holds the new reference
  kPermanent = 6,  // never moves, never freed
};
inline constexpr std::uint64_t kHeadTagMask = 0x7;

// Subtypes (header bits 3-7).
enum class Subtype : std::uint64_t {
  kVector = 0,
  kPair = 1,
  kRatnum = 2,
  kCpxnum = 3,
  kSymbol = 8,
  kKeyword = 9,
  kProcedure = 14,
  kReturn = 15,
  kForeign = 18,
  kString = 19,
  kFlonum = 30,
  kBignum = 31,
};
inline constexpr std::uint64_t kSubtypeMask = 0xF8;
inline constexpr int kSubtypeShift = 3;
inline constexpr int kLengthShift = 8;
inline constexpr std::uint64_t kSubtypeCount = (kSubtypeMask >> kSubtypeShift) + 1;

// What the runtime knows of an object by its subtype. This is the one list of object kinds: the
// collector, the heap verifier, the linker and the printer all read it.
//  - known: an object of any other subtype is damage (the verifier reports it, the linker refuses
//    a module constant of it).
//  - body_holds_values: every body word is a value word, so the collector forwards each one that
//    refers into the heap and the linker resolves each one of a module constant as a stored
//    reference. The others hold raw data (characters, limbs, doubles, machine addresses, frame
//    descriptors) that neither touches.
//  - printed_as: the form the printer gives the object (runtime/print.h describes each); a pair
//    prints as a list, which its reference's own tag selects.
// A procedure's body is its entry label and then, for a closure, its closed variables: values. In
// the heap the collector forwards them. A permanent procedure in a module's data is never scanned
// (no permanent object is), so the linker resolves its stored references like a vector's: then it
// refers only to labels, other constants and symbols, which never move, as a permanent object must.
enum class PrintedAs : std::uint8_t {
  kOpaque,     // #<object subtype N>
  kFlonum,     // shortest digits that read back
  kBignum,     // decimal digits
  kString,     // quoted and escaped, or its characters
  kSymbol,     // its name
  kProcedure,  // #<procedure NAME>
};

struct SubtypeTraits {
  const char* name;  // for messages; "object" for an unknown subtype
  bool known;
  bool body_holds_values;
  PrintedAs printed_as;
};

namespace subtype_rows {
// The row of each subtype. Every enumerator has its row (the compiler warns of a missing case in a
// switch without a default); every other subtype is unknown.
constexpr SubtypeTraits row(Subtype subtype) {
  constexpr bool kValues = true;
  constexpr bool kRaw = false;
  const auto known = [](const char* name, bool values, PrintedAs printed) {
    return SubtypeTraits{
        .name = name, .known = true, .body_holds_values = values, .printed_as = printed};
  };
  using enum PrintedAs;
  switch (subtype) {
    // clang-format off
    case Subtype::kVector:    return known("vector",    kValues, kOpaque);
    case Subtype::kPair:      return known("pair",      kValues, kOpaque);
    case Subtype::kRatnum:    return known("ratnum",    kValues, kOpaque);
    case Subtype::kCpxnum:    return known("cpxnum",    kValues, kOpaque);
    case Subtype::kSymbol:    return known("symbol",    kValues, kSymbol);
    case Subtype::kKeyword:   return known("keyword",   kValues, kOpaque);
    case Subtype::kProcedure: return known("procedure", kValues, kProcedure);
    case Subtype::kReturn:    return known("return",    kRaw,    kOpaque);
    case Subtype::kForeign:   return known("foreign",   kRaw,    kOpaque);
    case Subtype::kString:    return known("string",    kRaw,    kString);
    case Subtype::kFlonum:    return known("flonum",    kRaw,    kFlonum);
    case Subtype::kBignum:    return known("bignum",    kRaw,    kBignum);
      // clang-format on
  }
  return SubtypeTraits{
      .name = "object", .known = false, .body_holds_values = kRaw, .printed_as = kOpaque};
}
}  // namespace subtype_rows

// The table, indexed by subtype, derived from the rows.
inline constexpr std::array<SubtypeTraits, kSubtypeCount> kSubtypeTraits = [] {
  std::array<SubtypeTraits, kSubtypeCount> table{};
  for (std::uint64_t s = 0; s < kSubtypeCount; ++s) {
    table[s] = subtype_rows::row(static_cast<Subtype>(s));
  }
  return table;
}();

constexpr const SubtypeTraits& subtype_traits(Subtype subtype) {
  RT_CHECK(static_cast<std::uint64_t>(subtype) < kSubtypeCount, "a subtype beyond its field");
  return kSubtypeTraits[static_cast<std::uint64_t>(subtype)];
}

constexpr bool known_subtype_names_are_distinct() {
  for (std::uint64_t a = 0; a < kSubtypeCount; ++a) {
    for (std::uint64_t b = a + 1; b < kSubtypeCount; ++b) {
      const SubtypeTraits &ta = kSubtypeTraits[a], &tb = kSubtypeTraits[b];
      if (ta.known && tb.known && std::string_view(ta.name) == tb.name) return false;
    }
  }
  return true;
}
static_assert(known_subtype_names_are_distinct());
// The subtypes between cpxnum and symbol are no kind of object.
static_assert(!subtype_traits(static_cast<Subtype>(4)).known &&
              !subtype_traits(static_cast<Subtype>(7)).known);
// Closures keep their closed variables in the body; numbers, text and addresses are raw.
static_assert(subtype_traits(Subtype::kProcedure).body_holds_values);
static_assert(!subtype_traits(Subtype::kFlonum).body_holds_values &&
              !subtype_traits(Subtype::kBignum).body_holds_values &&
              !subtype_traits(Subtype::kString).body_holds_values &&
              !subtype_traits(Subtype::kForeign).body_holds_values);

// Header words.
constexpr std::uint64_t make_header(HeadTag head, Subtype subtype, std::uint64_t body_bytes) {
  return (body_bytes << kLengthShift) | (static_cast<std::uint64_t>(subtype) << kSubtypeShift) |
         static_cast<std::uint64_t>(head);
}
constexpr HeadTag header_head_tag(std::uint64_t header) {
  return static_cast<HeadTag>(header & kHeadTagMask);
}
constexpr Subtype header_subtype(std::uint64_t header) {
  return static_cast<Subtype>((header & kSubtypeMask) >> kSubtypeShift);
}
constexpr bool header_has_subtype(std::uint64_t header, Subtype subtype) {
  return (header & kSubtypeMask) == (static_cast<std::uint64_t>(subtype) << kSubtypeShift);
}
constexpr std::uint64_t header_body_bytes(std::uint64_t header) {
  return header >> kLengthShift;
}
constexpr std::uint64_t header_body_words(std::uint64_t header) {
  return (header_body_bytes(header) + 7) / 8;
}

// A flonum: header 0x8F0 (8 body bytes, subtype 30, head tag 0) and an IEEE double.
inline constexpr std::uint64_t kFlonumHeader = make_header(HeadTag::kMovable, Subtype::kFlonum, 8);
static_assert(kFlonumHeader == 0x8F0);
inline constexpr std::uint64_t kFlonumWords = 2;

// Entry labels: subtype 14, permanent; bits 8-19 the parameter count, bits 20-31 the number of
// closed variables plus one for a closure's entry, 0 otherwise.
inline constexpr int kEntryParametersShift = 8;
inline constexpr std::uint64_t kEntryParametersMask = 0xFFF;
constexpr std::uint64_t entry_label_header(std::uint64_t parameters) {
  return make_header(HeadTag::kPermanent, Subtype::kProcedure, 0) |
         (parameters << kEntryParametersShift);
}
constexpr std::uint64_t entry_label_parameters(std::uint64_t header) {
  return (header >> kEntryParametersShift) & kEntryParametersMask;
}
// Return points and resume labels: subtype 15, permanent, nothing else.
inline constexpr std::uint64_t kReturnLabelHeader =
    make_header(HeadTag::kPermanent, Subtype::kReturn, 0);
static_assert(entry_label_header(0) == 0x76);
static_assert(entry_label_header(2) == 0x276);
static_assert(kReturnLabelHeader == 0x7E);

// Permanent vectors (block heads, module constants): 8 body bytes per element.
constexpr std::uint64_t permanent_vector_header(std::uint64_t elements) {
  return make_header(HeadTag::kPermanent, Subtype::kVector, 8 * elements);
}
static_assert(permanent_vector_header(11) == 0x5806);
static_assert(permanent_vector_header(12) == 0x6006);
static_assert(permanent_vector_header(6) == 0x3006);

// One value word.
class Word {
 public:
  constexpr Word() = default;
  static constexpr Word from_bits(std::uint64_t bits) { return Word(bits); }
  static constexpr Word from_signed(std::int64_t bits) {
    return Word(static_cast<std::uint64_t>(bits));
  }
  // The reference of the memory object whose header word is at `header`.
  static Word reference_to(const void* header) {
    return Word(reinterpret_cast<std::uintptr_t>(header) +
                static_cast<std::uint64_t>(Tag::kMemory));
  }

  constexpr std::uint64_t bits() const { return bits_; }
  constexpr std::int64_t signed_bits() const { return static_cast<std::int64_t>(bits_); }
  constexpr Tag tag() const { return static_cast<Tag>(bits_ & kTagMask); }

  constexpr bool is_fixnum() const { return (bits_ & kTagMask) == 0; }
  // Tag 01 tested as "the word less 1 has tag 00": the word less 1 is the header's address.
  constexpr bool is_memory_object() const { return ((bits_ - 1) & kTagMask) == 0; }
  constexpr bool is_special() const { return (bits_ & kTagMask) == 2; }
  constexpr bool is_pair() const { return (bits_ & kTagMask) == 3; }

  constexpr std::int64_t fixnum_value() const {
    RT_CHECK(is_fixnum(), "fixnum_value of a non-fixnum");
    return signed_bits() >> kTagBits;
  }

  // Memory objects.
  std::uint64_t* header_address() const {
    RT_CHECK(is_memory_object(), "header of a non-object");
    return reinterpret_cast<std::uint64_t*>(bits_ - 1);
  }
  std::uint64_t header() const { return *header_address(); }
  Subtype subtype() const { return header_subtype(header()); }
  bool has_subtype(Subtype s) const {
    return is_memory_object() && header_has_subtype(header(), s);
  }
  // The first body word, seven bytes above the reference.
  Word* body() const {
    RT_CHECK(is_memory_object(), "body of a non-object");
    return reinterpret_cast<Word*>(bits_ + 7);
  }

  bool is_procedure() const { return has_subtype(Subtype::kProcedure); }
  bool is_flonum() const { return has_subtype(Subtype::kFlonum); }
  bool is_bignum() const { return has_subtype(Subtype::kBignum); }
  double flonum_value() const {
    RT_CHECK(is_flonum(), "flonum_value of a non-flonum");
    return std::bit_cast<double>(body()[0].bits_);
  }
  // The label at which calls enter the procedure: the word after its header.
  Word entry_label() const {
    RT_CHECK(is_procedure(), "entry_label of a non-procedure");
    return body()[0];
  }

  constexpr bool is_false() const;

  friend constexpr bool operator==(Word a, Word b) = default;

 private:
  constexpr explicit Word(std::uint64_t bits) : bits_(bits) {}
  std::uint64_t bits_ = 0;
};
static_assert(sizeof(Word) == 8);

constexpr Word fixnum(std::int64_t n) {
  RT_CHECK(n >= kFixnumMin && n <= kFixnumMax, "fixnum out of range");
  return Word::from_bits(static_cast<std::uint64_t>(n) << kTagBits);
}
constexpr bool fits_fixnum(std::int64_t n) {
  return n >= kFixnumMin && n <= kFixnumMax;
}

// Special objects.
inline constexpr Word kFalse = Word::from_signed(-2);
inline constexpr Word kTrue = Word::from_signed(-6);
inline constexpr Word kEmptyList = Word::from_signed(-10);
inline constexpr Word kEof = Word::from_signed(-14);
inline constexpr Word kVoid = Word::from_signed(-18);
inline constexpr Word kAbsent = Word::from_signed(-22);
inline constexpr Word kUnbound2 = Word::from_signed(-26);
inline constexpr Word kUnbound = Word::from_signed(-30);

constexpr bool Word::is_false() const {
  return *this == kFalse;
}
constexpr bool is_unbound(Word w) {
  return w == kUnbound || w == kUnbound2;
}
constexpr Word boolean(bool b) {
  return b ? kTrue : kFalse;
}

static_assert(fixnum(-1).bits() == 0xFFFFFFFFFFFFFFFC);
static_assert(fixnum(kFixnumMax).bits() == 0x7FFFFFFFFFFFFFFC);
static_assert(fixnum(kFixnumMin).bits() == 0x8000000000000000);
static_assert(fixnum(10000).bits() == 0x9C40);
static_assert(kFalse.bits() == 0xFFFFFFFFFFFFFFFE && kFalse.is_special());
static_assert(kUnbound.bits() == 0xFFFFFFFFFFFFFFE2);
static_assert(!fixnum(0).is_false());

}  // namespace rt
