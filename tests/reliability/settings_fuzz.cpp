// Fuzzes the runtime's settings parser with arbitrary bytes, as if they were the rest of a "-:"
// argument. Parsing must never fail otherwise than by refusing, and then:
//   - the refusal is one line of printable ASCII that begins with the source's name, because the
//     offending item is shown quoted and escaped;
//   - a refused source changes no setting, not even through the items before the bad one.
// An accepted source leaves every size nonzero and within what a mapping can hold. A broken rule
// aborts, which the fuzzer reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings.h"

namespace {

// Odd sizes, unlike the defaults and unlikely to come from an item, so that an item applied
// before a refusal shows.
constexpr rt::Settings kStart = {
    .max_heap_bytes = 7777771, .max_stack_bytes = 3333331, .gc_stress = false};

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7E;

[[noreturn]] void broken(const char* rule, std::string_view detail) {
  std::fprintf(stderr, "settings_fuzz: %s: %.*s\n", rule, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

bool same(const rt::Settings& a, const rt::Settings& b) {
  return a.max_heap_bytes == b.max_heap_bytes && a.max_stack_bytes == b.max_stack_bytes &&
         a.gc_stress == b.gc_stress;
}

bool printable_line(std::string_view message) {
  for (char ch : message) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < kFirstPrintable || byte > kLastPrintable) return false;
  }
  return true;
}

void check_refusal(const std::string& message, const rt::Settings& settings) {
  const std::string source_prefix = std::string(rt::kSettingsArgumentSource) + ": ";
  if (!message.starts_with(source_prefix)) broken("refusal does not name its source", message);
  if (!printable_line(message)) broken("refusal is not one printable line", message);
  if (!same(settings, kStart)) broken("refused source changed a setting", message);
}

void check_acceptance(const rt::Settings& settings, std::string_view text) {
  if (settings.max_heap_bytes == 0 || settings.max_stack_bytes == 0) {
    broken("accepted a zero size", text);
  }
  if (rt::refuse_sizes(settings, rt::kSettingsArgumentSource)) {
    broken("accepted a size whose mapping cannot be computed", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  rt::Settings settings = kStart;
  if (const auto refused = rt::parse_settings(text, rt::kSettingsArgumentSource, settings)) {
    check_refusal(*refused, settings);
  } else {
    check_acceptance(settings, text);
  }
  return 0;
}
