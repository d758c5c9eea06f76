// The runtime's own settings, read once at start-up. Their sources and the order in which they
// are read, the items and their sizes, and the form and status of a refusal are the README's
// ("Runtime settings"); struct Settings (runtime.h) holds their defaults. This is their one
// parser. Its refusal is the README's line without the program's name, which start-up puts before
// it, and a refused source changes no setting. Parsing takes any bytes and never fails otherwise,
// so a fuzzer may call it directly.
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
