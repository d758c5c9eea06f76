// sum_process N ACC: runs (brenx1 N ACC) as a whole process and writes some01 and a line feed, so
// that the summation loop can be timed, or its instructions counted, as a process beside other
// systems. An argument with a dot is a flonum ("1000000." or "0.0"), any other an exact integer
// within the fixnum range. The module body runs first, as in brenx1, with its report kept out of
// the output; the difference of two runs with different N is the cost of the loop alone.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "brenx1_module.h"
#include "console.h"
#include "heap.h"
#include "print.h"
#include "rt/value.h"
#include "runtime.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "sum_process: %s\n", message.c_str());
  std::exit(1);
}

// The argument as a value: a flonum when it has a dot, else a fixnum.
rt::Word parse_number(std::string_view text) {
  if (text.find('.') != std::string_view::npos) {
    const std::string copy(text);
    char* end = nullptr;
    const double d = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str() || *end != '\0') fail("not a number: " + copy);
    return rt::heap::make_flonum(rt::processor(), d);
  }
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc{} || end != text.data() + text.size() || n < rt::kFixnumMin ||
      n > rt::kFixnumMax) {
    fail("not a fixnum: " + std::string(text));
  }
  return rt::fixnum(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: sum_process N ACC (a dot makes a flonum)");
  if (auto failure = rt::start(___LNK_brenx1__, rt::Settings{})) fail(failure->message);

  // The module body binds brenx1 and prints its own report, which is not this program's output.
  std::string report;
  rt::console::capture(&report);
  const bool ran = rt::run_modules().ok();
  rt::console::capture(nullptr);
  if (!ran) fail("the module body failed");

  rt::Word n = parse_number(argv[1]);
  const rt::heap::Root keep_n(&n);  // acc may allocate, and move n
  const rt::Word acc = parse_number(argv[2]);
  const rt::Outcome outcome = rt::call(___G_brenx1.value, {n, acc});
  if (!outcome.ok()) fail(std::string("brenx1 failed: ") + outcome.error().what());

  rt::console::write(rt::print::to_string(___G_some01.value) + "\n");
  std::string error;
  if (!rt::finish(&error)) fail(error);
  return 0;
}
