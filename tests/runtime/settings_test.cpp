// The runtime's settings: the items accepted, the refusals and their messages, and the order in
// which the two sources apply.
#include "settings.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using rt::Settings;

// Checks how settings text becomes a Settings object and how bad text is refused. Tables feed
// parse_settings single texts and compare either the resulting fields or the complete message. The
// last tests go through read_settings, which takes the environment's text and the first program
// argument and applies them in that order. An empty optional means success throughout, and a
// refusal must leave the settings as they were. These constants match the K, M and G suffixes.
constexpr std::size_t kKiB = std::size_t{1} << 10;
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kGiB = std::size_t{1} << 30;

struct Accepted {
  const char* text;
  std::size_t heap;
  std::size_t stack;
  bool stress;
};

TEST(Settings, AcceptsItemsAndAppliesThemInOrder) {
  // Rows name the defaults through this object, so they hold whatever the default sizes are.
  const Settings defaults;
  // A repeated item takes its last value, and a size without a suffix counts bytes. Leading zeros
  // are accepted, and 17179869183G is (2^34 - 1) * 2^30, the largest whole G below 2^64.
  const Accepted cases[] = {
      {"", defaults.max_heap_bytes, defaults.max_stack_bytes, false},
      {"heap=64M", 64 * kMiB, defaults.max_stack_bytes, false},
      {"stack=512K", defaults.max_heap_bytes, 512 * kKiB, false},
      {"heap=3G,stack=100,gc-stress", 3 * kGiB, 100, true},
      {"gc-stress,heap=1", 1, defaults.max_stack_bytes, true},
      {"heap=1K,heap=2K", 2 * kKiB, defaults.max_stack_bytes, false},
      {"heap=0017179869183G", 17179869183 * kGiB, defaults.max_stack_bytes, false},
  };
  for (const Accepted& c : cases) {
    Settings s;
    EXPECT_EQ(rt::parse_settings(c.text, "SRC", s), std::nullopt) << c.text;
    EXPECT_EQ(s.max_heap_bytes, c.heap) << c.text;
    EXPECT_EQ(s.max_stack_bytes, c.stack) << c.text;
    EXPECT_EQ(s.gc_stress, c.stress) << c.text;
  }
}

TEST(Settings, RefusalNamesSourceProblemAndQuotedItem) {
  Settings s;
  // The valid first item is not quoted; only the one that failed is.
  EXPECT_EQ(rt::parse_settings("stack=1M,heap=12Q", "BRENX_RT", s),
            "BRENX_RT: size must be digits with an optional K, M or G: \"heap=12Q\"");
}

struct Refused {
  const char* text;
  const char* problem;
  const char* item;  // as the message quotes it
};

TEST(Settings, RefusesBadItemsAndChangesNothing) {
  // 18446744073709551616 is 2^64, and so is 17179869184G, or 2^34 * 2^30: each is one step past
  // what 64 bits hold. A trailing comma counts as an empty item. In the last row the quoted item
  // has its line feed, quote and backslash escaped.
  const Refused cases[] = {
      {"heap=12Q", "size must be digits with an optional K, M or G", "\"heap=12Q\""},
      {"heap=K", "size must be digits with an optional K, M or G", "\"heap=K\""},
      {"heap=1m", "size must be digits with an optional K, M or G", "\"heap=1m\""},
      {"heap=-1", "size must be digits with an optional K, M or G", "\"heap=-1\""},
      {"heap= 1", "size must be digits with an optional K, M or G", "\"heap= 1\""},
      {"heap=1KK", "size must be digits with an optional K, M or G", "\"heap=1KK\""},
      {"heap=", "missing size", "\"heap=\""},
      {"stack", "missing size", "\"stack\""},
      {"heap=0", "size must not be zero", "\"heap=0\""},
      {"stack=0G", "size must not be zero", "\"stack=0G\""},
      {"heap=99999999999999999999G", "size too large", "\"heap=99999999999999999999G\""},
      {"heap=18446744073709551616", "size too large", "\"heap=18446744073709551616\""},
      {"heap=17179869184G", "size too large", "\"heap=17179869184G\""},
      {"heaps=1", "unknown setting", "\"heaps=1\""},
      {"=1", "unknown setting", "\"=1\""},
      {"gc-stress=1", "gc-stress takes no value", "\"gc-stress=1\""},
      {"heap=1M,,stack=1M", "empty setting", "\"\""},
      {"heap=1M,", "empty setting", "\"\""},
      {"x\n\"\\", "unknown setting", "\"x\\x0a\\\"\\\\\""},
  };
  for (const Refused& c : cases) {
    Settings s;
    // A marker value. In "heap=1M,,stack=1M" a good item comes before the bad one, so finding
    // 12345 afterwards shows that the good one was not applied either.
    s.max_heap_bytes = 12345;
    const std::optional<std::string> message = rt::parse_settings(c.text, "SRC", s);
    EXPECT_EQ(message, "SRC: " + std::string(c.problem) + ": " + c.item) << c.text;
    EXPECT_EQ(s.max_heap_bytes, 12345u) << c.text;
  }
}

// A size is refused when the mapping that would hold it cannot be computed: for the stack, its
// extent in whole pages with the guard page and the room below the limit (69632 bytes on pages of
// 4096); for the heap, its words with the room past the limit.
TEST(Settings, SizesWhoseMappingCannotBeComputedAreRefused) {
  ASSERT_EQ(sysconf(_SC_PAGESIZE), 4096);
  struct Case {
    const char* item;
    bool accepted;
  };
  const Case cases[] = {
      {"stack=9223372036854775808", true},    // 2^63
      {"stack=18446744073709473792", true},   // the largest: 2^64 - 4096 - 69632 - 4096
      {"stack=18446744073709473793", false},  // one more rounds up to a page too many
      {"stack=18446744073709547520", false},  // the last page boundary below 2^64
      {"stack=18446744073709547521", false},  // rounding it up to a page wraps round
      {"stack=18446744073709551615", false},  // 2^64 - 1
      {"heap=9223372036854775808", true},     // 2^63
      {"heap=18446744073709486063", true},    // the largest: 2^64 - 1 - 8194 words
      {"heap=18446744073709486064", false},   // one word more
      {"heap=18446744073709551615", false},   // 2^64 - 1
  };
  for (const Case& c : cases) {
    Settings s;
    const std::optional<std::string> message = rt::parse_settings(c.item, "SRC", s);
    if (c.accepted) {
      EXPECT_EQ(message, std::nullopt) << c.item;
    } else {
      EXPECT_EQ(message, "SRC: size too large: \"" + std::string(c.item) + "\"") << c.item;
      EXPECT_EQ(s.max_stack_bytes, Settings{}.max_stack_bytes) << c.item;
      EXPECT_EQ(s.max_heap_bytes, Settings{}.max_heap_bytes) << c.item;
    }
  }
}

TEST(Settings, ArgumentOverridesEnvironment) {
  Settings s;
  // Both sources set the heap and the argument wins with 3M. The stack appears only in the
  // environment and keeps its 2M.
  EXPECT_EQ(rt::read_settings("heap=1M,stack=2M", "-:heap=3M,gc-stress", s), std::nullopt);
  EXPECT_EQ(s.max_heap_bytes, 3 * kMiB);
  EXPECT_EQ(s.max_stack_bytes, 2 * kMiB);
  EXPECT_TRUE(s.gc_stress);

  // A first argument without the prefix is the program's, not the runtime's.
  Settings t;
  EXPECT_EQ(rt::read_settings(nullptr, "heap=3M", t), std::nullopt);
  EXPECT_EQ(t.max_heap_bytes, Settings{}.max_heap_bytes);
  // The bare prefix carries no items and is accepted, like an empty text.
  EXPECT_EQ(rt::read_settings(nullptr, "-:", t), std::nullopt);
}

TEST(Settings, EachSourceIsNamedInItsRefusal) {
  Settings s;
  // The environment's error is reported even though the argument is good.
  EXPECT_EQ(rt::read_settings("heap=1X", "-:heap=1M", s),
            "BRENX_RT: size must be digits with an optional K, M or G: \"heap=1X\"");
  EXPECT_EQ(rt::read_settings("heap=1M", "-:stak=1M", s),
            "\"-:\" argument: unknown setting: \"stak=1M\"");
  // In the second call the environment was good, yet its heap=1M is not kept, because the argument
  // was refused.
  EXPECT_EQ(s.max_heap_bytes, Settings{}.max_heap_bytes);
}

}  // namespace
