/*
 * Turns comma-separated setting items into a Settings record, or into a one-line refusal.
 * read_settings feeds the environment's value and then the first argument's items to
 * parse_settings, which splits the text and hands each item to apply_item. Sizes go through
 * parse_size and then the item's own fits check. Problems travel upward as string views, where an
 * empty view means success, and refusal builds the message. Both parse_settings and read_settings
 * work on a local record and assign the caller's only after everything was accepted.
 */
#include "settings.h"

#include <cstdint>
#include <limits>
#include <string>

#include "heap.h"
#include "stack.h"
#include "text.h"

namespace rt {

namespace {

constexpr std::string_view kHeapItem = "heap";
constexpr std::string_view kStackItem = "stack";
constexpr std::string_view kGcStressItem = "gc-stress";

constexpr std::string_view kUnknown = "unknown setting";
constexpr std::string_view kEmpty = "empty setting";
constexpr std::string_view kMissingSize = "missing size";
constexpr std::string_view kMalformedSize = "size must be digits with an optional K, M or G";
constexpr std::string_view kZeroSize = "size must not be zero";
constexpr std::string_view kHugeSize = "size too large";
constexpr std::string_view kNoValue = "gc-stress takes no value";

constexpr int kDecimalBase = 10;

// An item that takes a size: the setting it sets, and whether a size can be had for it (its
// mapping's size can be computed).
struct SizeItem {
  std::string_view name;
  // A pointer to member, so that apply_item can write and refuse_sizes can read either setting
  // through the same table.
  std::size_t Settings::*field;
  bool (*fits)(std::size_t bytes);
};
constexpr SizeItem kSizeItems[] = {
    {.name = kHeapItem, .field = &Settings::max_heap_bytes, .fits = &heap::setting_fits},
    {.name = kStackItem, .field = &Settings::max_stack_bytes, .fits = &stack::setting_fits},
};

struct Unit {
  char suffix;
  std::size_t factor;
};
constexpr Unit kUnits[] = {
    {.suffix = 'K', .factor = std::size_t{1} << 10},
    {.suffix = 'M', .factor = std::size_t{1} << 20},
    {.suffix = 'G', .factor = std::size_t{1} << 30},
};

// A size, or the problem with it.
struct SizeResult {
  std::size_t bytes = 0;
  std::string_view problem;
};

// At most one suffix is taken off, and only in upper case: "64K" gives 64 * 1024 = 65536, while
// "K", "64k" and "1KK" are malformed.
SizeResult parse_size(std::string_view text) {
  if (text.empty()) return {.bytes = 0, .problem = kMissingSize};
  std::size_t factor = 1;
  for (const Unit& unit : kUnits) {
    if (text.back() == unit.suffix) {
      factor = unit.factor;
      text.remove_suffix(1);
      break;
    }
  }
  if (text.empty()) return {.bytes = 0, .problem = kMalformedSize};
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  std::size_t value = 0;
  bool too_large = false;
  for (char c : text) {
    if (c < '0' || c > '9') return {.bytes = 0, .problem = kMalformedSize};
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tests value * 10 + digit against the maximum without computing it, since the product could
    // wrap round. The flag stays set and the loop goes on, so a bad character after too many
    // digits is still reported as malformed.
    too_large = too_large || value > (kMax - digit) / kDecimalBase;
    if (!too_large) value = value * kDecimalBase + digit;
  }
  // Dividing the maximum avoids an overflowing product: with a 64-bit size, 17179869183G passes
  // and 17179869184G, which is 2^64 bytes, does not.
  if (too_large || value > kMax / factor) return {.bytes = 0, .problem = kHugeSize};
  if (value == 0) return {.bytes = 0, .problem = kZeroSize};
  return {.bytes = value * factor, .problem = {}};
}

std::string refusal(std::string_view source, std::string_view problem, std::string_view item) {
  std::string message(source);
  message += ": ";
  message += problem;
  message += ": ";
  message += text::quoted(item);
  return message;
}

// Applies one item; returns its problem, or an empty view.
std::string_view apply_item(std::string_view item, Settings& into) {
  if (item.empty()) return kEmpty;
  const std::size_t equals = item.find('=');
  const std::string_view name = item.substr(0, equals);
  const bool has_value = equals != std::string_view::npos;
  // "heap" and "heap=" both leave an empty value here, which parse_size reports as a missing size;
  // only gc-stress tells the two forms apart.
  const std::string_view value = has_value ? item.substr(equals + 1) : std::string_view{};

  if (name == kGcStressItem) {
    if (has_value) return kNoValue;
    into.gc_stress = true;
    return {};
  }
  for (const SizeItem& sized : kSizeItems) {
    if (name != sized.name) continue;
    const SizeResult size = parse_size(value);
    if (!size.problem.empty()) return size.problem;
    if (!sized.fits(size.bytes)) return kHugeSize;
    into.*sized.field = size.bytes;
    return {};
  }
  return kUnknown;
}

}  // namespace

std::optional<std::string> parse_settings(std::string_view text, std::string_view source,
                                          Settings& into) {
  // Empty text holds no items and is accepted, whereas an empty item between or after commas is
  // refused.
  if (text.empty()) return std::nullopt;
  Settings updated = into;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the count is huge and substr cuts it to the rest. After a trailing
    // comma start equals the text's size, which substr allows, and the item is empty.
    const std::string_view item = text.substr(start, comma - start);
    // Items apply in order, so a repeated size overrides the earlier one: "heap=1M,heap=2M" leaves
    // 2097152.
    const std::string_view problem = apply_item(item, updated);
    if (!problem.empty()) return refusal(source, problem, item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  into = updated;
  return std::nullopt;
}

std::optional<std::string> refuse_sizes(const Settings& settings, std::string_view source) {
  for (const SizeItem& sized : kSizeItems) {
    const std::size_t bytes = settings.*sized.field;
    if (!sized.fits(bytes)) {
      // The size is printed in plain bytes, whatever form it was first given in.
      return refusal(source, kHugeSize, std::string(sized.name) + "=" + std::to_string(bytes));
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_settings(const char* environment_value, const char* first_argument,
                                         Settings& into) {
  // Starts from the defaults, so what the caller's record held before has no influence.
  Settings settings;
  if (environment_value != nullptr) {
    if (auto refused = parse_settings(environment_value, kSettingsVariableSource, settings)) {
      return refused;
    }
  }
  if (first_argument != nullptr) {
    const std::string_view argument = first_argument;
    if (argument.starts_with(kSettingsArgumentPrefix)) {
      const std::string_view items = argument.substr(kSettingsArgumentPrefix.size());
      // Parses on top of the environment's result: a size given here wins, but gc-stress switched
      // on there stays on, as no item clears it.
      if (auto refused = parse_settings(items, kSettingsArgumentSource, settings)) return refused;
    }
  }
  into = settings;
  return std::nullopt;
}

}  // namespace rt
