// The runtime's own settings, read once at start-up.
//
// Settings come from two sources, read in this order, a later item overriding an earlier one:
// the environment variable BRENX_RT, then the rest of a first command-line argument that begins
// with "-:". Each source is a list of items separated by commas; an empty source has no item.
//
//   heap=SIZE    the most bytes that the heap may hold (default 1G)
//   stack=SIZE   the most bytes that the runtime stack may take (default 64M)
//   gc-stress    collect garbage at every chance (a test aid; takes no value)
//
// SIZE is one or more decimal digits with an optional K, M or G (times 1024, 1024^2, 1024^3);
// it must not be zero and must fit the machine's sizes: the size of the mapping that holds all of
// it must be computable (heap.h, stack.h). Anything else is refused: an unknown item, an empty
// item, a size that is missing, malformed, zero or too large. The refusal is a
// one-line message "<source>: <problem>: <item>", the item quoted; start-up then ends with
// status 64. A refused source changes no setting. Parsing takes any bytes and never fails
// otherwise, so a fuzzer may call it directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime.h"

namespace rt {

inline constexpr char kSettingsVariable[] = "BRENX_RT";
inline constexpr std::string_view kSettingsArgumentPrefix = "-:";
// The sources as messages name them.
inline constexpr std::string_view kSettingsVariableSource = "BRENX_RT";
inline constexpr std::string_view kSettingsArgumentSource = "\"-:\" argument";
// Settings handed to start() directly, through the C++ interface.
inline constexpr std::string_view kSettingsRecordSource = "rt::Settings";

// Applies the items of `text` to `into`. Returns the refusal message, or nothing when every item
// is accepted (only then is `into` changed).
std::optional<std::string> parse_settings(std::string_view text, std::string_view source,
                                          Settings& into);

// The refusal of a size in `settings` that no mapping can hold, in the form of parse_settings's
// ("<source>: size too large: \"stack=N\""), or nothing; for settings that come from elsewhere
// than the parser.
std::optional<std::string> refuse_sizes(const Settings& settings, std::string_view source);

// The settings of a run: the defaults, then the environment's value (null: not set), then the
// first argument's items (null, or an argument without the "-:" prefix: none).
std::optional<std::string> read_settings(const char* environment_value, const char* first_argument,
                                         Settings& into);

}  // namespace rt
