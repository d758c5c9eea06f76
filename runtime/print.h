// Written and display forms of values.
//
// Both forms are the same except for strings:
//  - exact integers in decimal, with a leading "-" when negative: 42, -7, 2305843009213693952;
//  - flonums with the fewest digits that read back as the same double. When the decimal exponent
//    x of d.ddd * 10^x lies in -7 < x < 21 they print in plain notation, an integral value with a
//    trailing "." (6., -0., 100000., 123456789012345680000.), others with their fraction (0.1,
//    -2.5, 0.000012345); otherwise with an exponent, written without "+" or leading zeros (1e21,
//    1e-7, 5e-324, 1.7976931348623157e308). Infinities and NaNs print as +inf.0,
//    -inf.0 and +nan.0 (whatever the NaN's sign);
//  - #f, #t, (), #!void, #!eof, #!unbound (for both unbound markers), #!absent; any other
//    special object as #<special N>, N its signed word;
//  - symbols by their name; procedures as #<procedure NAME>, or #<procedure> when none is known;
//  - strings: written with double quotes, \" \\ \n \t \r escapes and \xH; for other control
//    characters (and for code points that are no Unicode scalar value); displayed as their
//    characters, in UTF-8 (U+FFFD for a code point that is no scalar value);
//  - pairs as lists, "(1 2 3)", "(1 . 2)", nested lists inside; a list of more than 1000 elements
//    prints its first 1000 and then "...", and lists nested more than 100 deep print as "...",
//    so that circular structure still prints in bounded space;
//  - any other memory object as #<object subtype N>.
#pragma once

#include <string>

#include "rt/value.h"

namespace rt::print {

enum class Form { kWrite, kDisplay };

void append(std::string& out, Word value, Form form);
std::string to_string(Word value, Form form = Form::kWrite);

}  // namespace rt::print
