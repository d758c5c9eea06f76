// Text helpers for the runtime's messages and names.
//
// Every message of the runtime is one line. Items taken from outside (a setting, a module's name)
// are shown quoted, and the program's name escaped: printable ASCII stands for itself, a quote or
// backslash is escaped, and every other byte is written as \xNN, so no item can break a message
// over two lines. Names are UTF-8 outside the runtime and code points inside it (permanent
// strings); decoding accepts only well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rt::text {

// `bytes` escaped as above, without the quotes: for names that a message shows bare, such as the
// program's.
std::string escaped(std::string_view bytes);

// `bytes` between double quotes, escaped as above.
std::string quoted(std::string_view bytes);

// A word in hexadecimal, as messages show it: "0x" and lower-case digits, no leading zeros.
std::string hex(std::uint64_t word);

// The code points of well-formed UTF-8, or nothing.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// Whether a code point is a Unicode scalar value: at most U+10FFFF and no surrogate.
bool is_scalar_value(char32_t code_point);

// Appends the UTF-8 form of one code point (a code point that no UTF-8 can hold becomes U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace rt::text
