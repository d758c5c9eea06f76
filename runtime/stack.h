// The runtime stack: one mapping in which frames grow down from the top.
//
//   guard page | room: >= kRoomWords | extent: frames above the limit ... | top
//              ^ stack_base          ^ stack_limit                        ^ stack_top
//
// Invariants: ps.stack_top is the upper end of the mapping and ps.fp == ps.stack_top when the
// stack is empty. The mapping holds what the run needs, not the whole `stack` setting: its extent
// starts at min(setting, kFirstExtentBytes), and grow() moves the frames into a larger mapping,
// doubling the extent up to the setting, when a poll finds the frame pointer below the limit. So
// a small address space runs a program that needs a small stack whatever the setting, and a
// growth that the system refuses is a stack overflow. Below the limit the mapping always keeps at
// least kRoomWords words (rt/host.h), so compiled code may push a frame (and the handlers store
// their words) before the poll that compares the frame pointer with the limit; the guard page under
// them (no access) turns any use beyond that room into a fault instead of a silent overwrite.
// ps.stack_base is the lowest writable word. The stack trip limit equals the stack limit unless
// an interrupt is pending (interrupts.h).
//
// Every size here is computed with overflow checks: a `stack` setting whose mapping size does not
// fit a std::size_t is refused by the settings (setting_fits), never wrapped round.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <limits>
#include <optional>

#include "rt/frame.h"
#include "rt/host.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace rt::stack {

inline constexpr std::size_t kFirstExtentBytes = std::size_t{1} << 20;

// Words a handler may store below a frame pushed right to the end of the room: the rounding of
// the frame to four words and the handler words.
inline constexpr std::size_t kHandlerSlackWords = 3 + kHandlerWords;

// How a stack mapping is laid out from its lowest address, each part in whole pages: the guard
// page, the room below the limit (with the handler slack), and the extent that frames may take
// above the limit.
struct Layout {
  std::size_t guard_bytes;
  std::size_t room_bytes;
  std::size_t extent_bytes;

  constexpr std::size_t mapping_bytes() const { return guard_bytes + room_bytes + extent_bytes; }
};

// `bytes` rounded up to whole pages, or nothing when that exceeds what a size can hold.
constexpr std::optional<std::size_t> whole_pages(std::size_t bytes, std::size_t page_bytes) {
  const std::size_t partial = bytes % page_bytes;
  if (partial == 0) return bytes;
  const std::size_t missing = page_bytes - partial;
  if (bytes > std::numeric_limits<std::size_t>::max() - missing) return std::nullopt;
  return bytes + missing;
}

// The layout of a mapping whose frames may take `extent_bytes` above the limit, on pages of
// `page_bytes`; nothing when the mapping's size exceeds what a size can hold.
constexpr std::optional<Layout> layout_for(std::size_t extent_bytes, std::size_t page_bytes) {
  const std::size_t room =
      *whole_pages((kRoomWords + kHandlerSlackWords) * sizeof(Word), page_bytes);
  const std::optional<std::size_t> extent = whole_pages(extent_bytes, page_bytes);
  if (!extent || *extent > std::numeric_limits<std::size_t>::max() - page_bytes - room) {
    return std::nullopt;
  }
  return Layout{.guard_bytes = page_bytes, .room_bytes = room, .extent_bytes = *extent};
}

// The machine's page size, which the guard, the room and the extent are whole multiples of.
inline std::size_t page_bytes() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Whether a `stack` setting of `max_bytes` can be had: its mapping's size can be computed.
inline bool setting_fits(std::size_t max_bytes) {
  return layout_for(max_bytes, page_bytes()).has_value();
}

// Maps the stack for a `stack` setting of `max_bytes` (releasing an earlier one) and leaves it
// empty. Raises an internal error when the first mapping cannot be had.
void initialize(ProcessorState& ps, std::size_t max_bytes);

// Gives frames more room so that a frame pointer `fp` lies above the limit: moves the words in
// use (ps.fp up to the top) into a larger mapping, at least doubling the extent, up to the
// setting, and resets the trip limit. Every address into the stack, ps.fp's included, changes by
// the same amount, so a caller keeps none across the call. Returns false, with nothing changed,
// when such a frame exceeds the setting or the system refuses the mapping.
bool grow(ProcessorState& ps, Word* fp);

}  // namespace rt::stack
