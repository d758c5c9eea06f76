/*
 * Converts between UTF-8 and code points, and renders bytes and words as printable ASCII. Both
 * UTF-8 directions share one table of sequence forms: decoding searches it by lead byte, encoding
 * indexes it by sequence length. They also share the scalar value test, but decoding rejects a
 * value that fails it while encoding replaces it.
 */
#include "text.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace rt::text {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;
constexpr char32_t kReplacement = 0xFFFD;

bool is_surrogate(char32_t c) {
  return c >= kSurrogateFirst && c <= kSurrogateLast;
}

constexpr int kHexBase = 16;
constexpr int kBitsPerHexDigit = 4;
constexpr std::uint64_t kHexDigitMask = 0xF;

// One UTF-8 sequence form: its lead byte pattern, the bits the lead byte carries, and the least
// code point that needs this many bytes (anything below is an overlong form).
struct SequenceForm {
  std::uint8_t lead_mask;
  std::uint8_t lead_bits;
  int continuation_bytes;
  char32_t least;
};
// Rows stay ordered by continuation count, because append_utf8 uses that count as the index.
constexpr SequenceForm kForms[] = {
    {.lead_mask = 0x80, .lead_bits = 0x00, .continuation_bytes = 0, .least = 0},
    {.lead_mask = 0xE0, .lead_bits = 0xC0, .continuation_bytes = 1, .least = 0x80},
    {.lead_mask = 0xF0, .lead_bits = 0xE0, .continuation_bytes = 2, .least = 0x800},
    {.lead_mask = 0xF8, .lead_bits = 0xF0, .continuation_bytes = 3, .least = 0x10000},
};
constexpr std::uint8_t kContinuationMask = 0xC0;
constexpr std::uint8_t kContinuationBits = 0x80;
constexpr int kContinuationPayload = 6;

}  // namespace

std::string escaped(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    // Where char is signed, a byte such as 0xE9 is negative; unconverted, it would give a negative
    // index into kHexDigits.
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kHexDigits[byte >> kBitsPerHexDigit];
      out += kHexDigits[byte & kHexDigitMask];
    }
  }
  return out;
}

std::string quoted(std::string_view bytes) {
  return '"' + escaped(bytes) + '"';
}

std::string hex(std::uint64_t word) {
  // Two digits per byte hold any 64-bit word, so to_chars cannot run out of room. Zero gives
  // "0x0".
  std::array<char, 2 * sizeof word> digits;
  const auto [end, error] = std::to_chars(digits.begin(), digits.end(), word, kHexBase);
  return "0x" + std::string(digits.begin(), end);
}

bool is_scalar_value(char32_t c) {
  return c <= kMaxCodePoint && !is_surrogate(c);
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    const SequenceForm* form = nullptr;
    for (const SequenceForm& f : kForms) {
      if ((lead & f.lead_mask) == f.lead_bits) {
        form = &f;
        break;
      }
    }
    // A stray continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above matches no form.
    if (form == nullptr) return std::nullopt;
    const auto extra = static_cast<std::size_t>(form->continuation_bytes);
    // Keeps bytes[i + k] below in range; i is less than the size here, so the subtraction cannot
    // wrap.
    if (bytes.size() - i <= extra) return std::nullopt;
    char32_t c = lead & static_cast<std::uint8_t>(~form->lead_mask);
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<std::uint8_t>(bytes[i + k]);
      if ((next & kContinuationMask) != kContinuationBits) return std::nullopt;
      c = (c << kContinuationPayload) | (next & static_cast<std::uint8_t>(~kContinuationMask));
    }
    // C0 80 decodes to 0, below its form's least 0x80; ED A0 80 gives the surrogate 0xD800.
    if (c < form->least || !is_scalar_value(c)) return std::nullopt;
    out += c;
    i += extra + 1;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Replacing first keeps c within 0x10FFFF, so three continuation bytes are enough.
  if (!is_scalar_value(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  // For U+20AC extra is 2: the lead is 0xE0 | 0x2 = 0xE2, and the loop adds 0x82 and 0xAC, highest
  // bits first.
  out += static_cast<char>(kForms[extra].lead_bits | (c >> (kContinuationPayload * extra)));
  while (extra-- > 0) {
    out += static_cast<char>(kContinuationBits | ((c >> (kContinuationPayload * extra)) & 0x3F));
  }
}

}  // namespace rt::text
