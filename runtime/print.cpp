/*
 * Turns a value into text by appending to the caller's string. The printer picks a routine by the
 * value's tag and, for memory objects, by the printed_as trait of the subtype. Lists are the one
 * recursive case: they call back into the printer with a nesting count one higher. The form is
 * passed along but changes the output of strings alone.
 */
#include "print.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "bignum.h"
#include "symbols.h"
#include "text.h"

namespace rt::print {

namespace {

// Bounds that keep circular or very long structure printable.
constexpr std::size_t kMaxListElements = 1000;
// Also bounds the C++ recursion. The outermost list has nesting 0, so 100 levels print and the
// 101st becomes "...".
constexpr int kMaxNesting = 100;
constexpr std::string_view kElided = "...";

// A pair's body: the car, then the cdr. Its reference carries the pair tag.
const Word* pair_body(Word pair) {
  // Taking the tag off the reference gives the address of the pair's first word; the + 1 steps
  // over that word to the car.
  return reinterpret_cast<const Word*>(pair.bits() - static_cast<std::uint64_t>(Tag::kPair)) + 1;
}
Word car(Word pair) {
  return pair_body(pair)[0];
}
Word cdr(Word pair) {
  return pair_body(pair)[1];
}

// ---------------------------------------------------------------------------------------------
// Numbers.

void append_fixnum(std::string& out, std::int64_t n) {
  // The longest 64-bit value, -9223372036854775808, has 20 characters, so the conversion always
  // fits and its error needs no test.
  std::array<char, 24> digits;
  const auto [end, error] = std::to_chars(digits.begin(), digits.end(), n);
  out.append(digits.data(), end);
}

// Flonums d.ddd * 10^x print in plain notation for kLeastPlainExponent <= x < kLeastLargeExponent,
// otherwise with an exponent.
constexpr int kLeastPlainExponent = -6;
constexpr int kLeastLargeExponent = 21;

// The shortest digits that read back as the same double (from std::to_chars), laid out in the
// reader's syntax: plain notation, with a trailing "." for integral values, or the digits with an
// exponent (1.5e21, 1e-7), which loses its "+" and its leading zeros.
void append_flonum(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "+nan.0";
    return;
  }
  // Infinities must leave before the conversion: their text has no exponent part, which the
  // parsing below relies on finding.
  if (std::isinf(d)) {
    out += d > 0 ? "+inf.0" : "-inf.0";
    return;
  }
  // Scientific form: [-]d[.ddd]e(+|-)xx.
  std::array<char, 64> buffer;
  const auto [end, error] =
      std::to_chars(buffer.begin(), buffer.end(), d, std::chars_format::scientific);
  std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  // Taking the sign from the text rather than from d < 0 keeps it for negative zero: "-0e+00" ends
  // up as "-0.".
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  // From here the number is a digit string and an exponent: 12.5 is converted to "1.25e+01",
  // giving digits "125" and exponent 1.
  std::string digits(text.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  int exponent = 0;
  // std::from_chars accepts a minus sign but no plus, so a plus is skipped. Parsing to an integer
  // also drops leading zeros: "-07" becomes -7.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  const auto count = static_cast<int>(digits.size());

  if (exponent < kLeastPlainExponent || exponent >= kLeastLargeExponent) {  // d.ddde-x
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  } else if (exponent < 0) {  // 0.000ddd
    out += "0.";
    // The point stands before the first digit, so exponent -5 needs four zeros: digits "12345"
    // give 0.000012345.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 >= count) {  // ddd000.
    out += digits;
    // Zeros fill the places between the last digit and the point: 100000 has digits "1" and
    // exponent 5, so five are added. With exponent + 1 equal to the count, none are.
    out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
    out += '.';
  } else {  // dd.ddd
    // exponent + 1 digits belong before the point: "125" with exponent 1 splits into "12" and "5",
    // printed as 12.5.
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  }
}

// ---------------------------------------------------------------------------------------------
// Strings: one 32-bit code point per character.

// The written form of one character inside a string literal.
void append_escaped(std::string& out, char32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  constexpr char32_t kFirstPrintable = 0x20;
  constexpr char32_t kDelete = 0x7F;
  // Covers the controls below the space, delete, and the second control range 0x80 to 0x9F.
  const bool control = c < kFirstPrintable || c == kDelete || (c > kDelete && c < 0xA0);
  if (control || !text::is_scalar_value(c)) {
    std::array<char, 12> hex;
    const auto [end, error] = std::to_chars(hex.begin(), hex.end(), std::uint32_t{c}, 16);
    out += "\\x";
    out.append(hex.data(), end);
    // The hex digits have no fixed width, so the semicolon marks their end; without it a following
    // character such as "a" would read as one more digit.
    out += ';';
    return;
  }
  text::append_utf8(out, c);
}

void append_string(std::string& out, Word string, Form form) {
  // The length comes from the header's byte count, not from a terminator, so a string may contain
  // the character 0; a 12-byte body holds three characters.
  const std::size_t length = header_body_bytes(string.header()) / sizeof(std::uint32_t);
  const auto* characters = reinterpret_cast<const unsigned char*>(string.body());
  if (form == Form::kWrite) out += '"';
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t c;
    // Copying the bytes reads the code point without accessing the body through a pointer of
    // another type.
    std::memcpy(&c, characters + i * sizeof c, sizeof c);
    if (form == Form::kWrite) {
      append_escaped(out, c);
    } else {
      text::append_utf8(out, c);
    }
  }
  if (form == Form::kWrite) out += '"';
}

// ---------------------------------------------------------------------------------------------
// Everything else.

void append_special(std::string& out, Word special) {
  if (special == kFalse) {
    out += "#f";
  } else if (special == kTrue) {
    out += "#t";
  } else if (special == kEmptyList) {
    out += "()";
  } else if (special == kVoid) {
    out += "#!void";
  } else if (special == kEof) {
    out += "#!eof";
  } else if (is_unbound(special)) {
    out += "#!unbound";
  } else if (special == kAbsent) {
    out += "#!absent";
  } else {
    out += "#<special ";
    // An unrecognised special prints its whole signed word, tag bits included.
    append_fixnum(out, special.signed_bits());
    out += '>';
  }
}

void append_procedure(std::string& out, Word procedure) {
  const std::optional<std::string> name = symbols::procedure_name(procedure);
  out += "#<procedure";
  if (name) {
    out += ' ';
    out += *name;
  }
  out += '>';
}

class Printer {
 public:
  Printer(std::string& out, Form form) : out_(out), form_(form) {}

  void value(Word v, int nesting) {
    switch (v.tag()) {
      case Tag::kFixnum:
        append_fixnum(out_, v.fixnum_value());
        return;
      case Tag::kSpecial:
        append_special(out_, v);
        return;
      case Tag::kPair:
        list(v, nesting);
        return;
      case Tag::kMemory:
        memory_object(v);
        return;
    }
  }

 private:
  // Walks the cdr chain in a loop and recurses for the elements, so a list's length uses up no
  // nesting; only lists inside lists do.
  void list(Word pair, int nesting) {
    if (nesting >= kMaxNesting) {
      out_ += kElided;
      return;
    }
    out_ += '(';
    std::size_t elements = 0;
    Word rest = pair;
    while (true) {
      // Tested only when another pair follows, so a list of exactly 1000 elements closes normally,
      // while one of 1001 prints 1000, a space and "...".
      if (elements == kMaxListElements) {
        out_ += kElided;
        break;
      }
      value(car(rest), nesting + 1);
      ++elements;
      rest = cdr(rest);
      if (rest == kEmptyList) break;
      out_ += ' ';
      // A tail that is neither a pair nor the empty list ends the list in dotted form: after "1"
      // and the space, ". " and the tail 2 complete (1 . 2).
      if (!rest.is_pair()) {
        out_ += ". ";
        value(rest, nesting + 1);
        break;
      }
    }
    out_ += ')';
  }

  void memory_object(Word object) {
    const Subtype subtype = object.subtype();
    // The traits table decides the form, so a subtype that should print differently needs its
    // printed_as changed there, and a new kind needs a case here.
    switch (subtype_traits(subtype).printed_as) {
      case PrintedAs::kFlonum:
        append_flonum(out_, object.flonum_value());
        return;
      case PrintedAs::kBignum:
        bignum::append_decimal(out_, object);
        return;
      case PrintedAs::kString:
        append_string(out_, object, form_);
        return;
      case PrintedAs::kSymbol:
        // The name goes out as it is in both forms, with no quoting or escapes, so a symbol whose
        // name contains a space looks like two items.
        out_ += symbols::symbol_name(object);
        return;
      case PrintedAs::kProcedure:
        append_procedure(out_, object);
        return;
      case PrintedAs::kOpaque:
        out_ += "#<object subtype ";
        append_fixnum(out_, static_cast<std::int64_t>(subtype));
        out_ += '>';
        return;
    }
  }

  // Held by reference: the string must outlive the printer, which append() ensures by using a
  // temporary for one call.
  std::string& out_;
  Form form_;
};

}  // namespace

// Text already in the string stays in front of the new text, so callers can build up a message
// piece by piece.
void append(std::string& out, Word value, Form form) {
  Printer(out, form).value(value, 0);
}

std::string to_string(Word value, Form form) {
  std::string out;
  append(out, value, form);
  return out;
}

}  // namespace rt::print
