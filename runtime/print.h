// Written and display forms of values.
//
// Integers print in decimal, flonums in the shortest form that reads back as the same double
// (with a trailing "." for integral values, "+inf.0", "-inf.0" and "+nan.0"), the special objects
// as #f, #t, (), #!void, #!eof, #!unbound, and procedures as #<procedure name> (#<procedure> when
// it has none). Strings print with quotes and escapes in the written form, without them in the
// display form.
#pragma once

#include <string>

#include "rt/value.h"

namespace rt::print {

enum class Form { kWrite, kDisplay };

void append(std::string& out, Word value, Form form);
std::string to_string(Word value, Form form = Form::kWrite);

}  // namespace rt::print
