// Frames on the runtime stack and their descriptors.
//
// The runtime stack grows toward lower addresses; the frame pointer addresses its lowest word in
// use. Slot j of a frame is the j-th word below the frame's upper end (slot 1 is the highest).
// Every return point and resume label carries, in the fourth word of its label entry, a frame
// descriptor that tells the collector the frame's size, where the frame's own return point lies
// (the link) and which slots are live. Walking the stack: the label that describes the top frame
// gives its size and link; the return point found in the link slot describes the next frame, and
// so on, until a return point whose frame size is 0 (the runtime's bottom frame).
//
// The stack may move: the stack-limit handler gives frames room by moving all of them into a
// larger mapping, and the frame pointer, the stack's base, top and limit and every frame change by
// the same amount. So no frame slot, global or handler word holds an address into the runtime
// stack, and compiled code that leaves for a handler keeps none: at the resume label it takes the
// frame pointer afresh from the processor state.
//
// Short form:
//   31                      12 11      7 6       2 1  0
//  +--------------------------+---------+---------+----+
//  | live map, slots 1 to 20  |  link   |  size s |kind|
//  +--------------------------+---------+---------+----+
//   kind 1: return point of a non-tail call: the frame is s slots rounded up to a multiple of
//           four words (4 for s = 1, 8 for s = 5).
//   kind 2: resume label handed to a handler: s is the exact number of words pushed. With a = s
//           rounded up to a multiple of four, the stack-limit and heap-limit handlers store R0,
//           R1, R2, R3, R4 and the resume label in slots a+1 to a+6, which the live map marks.
//   kind 0: the long form: the word is the address of a LongFrameDescriptor.
//   link:   the frame's return point lies in slot link + 1.
//
// Long form (our own layout, for frames too large or with no live slot in the short form):
//   word 0: kind (bits 0-1) | size (bits 2-31) | link (bits 32-63)
//   word 1...: live map, bit j-1 of the bitmap for slot j, 64 slots a word.
#pragma once

#include <cstdint>

#include "rt/layout.h"
#include "rt/value.h"

namespace rt {

enum class FrameKind : std::uint64_t { kLong = 0, kReturnPoint = 1, kResume = 2 };

inline constexpr int kFrameSizeShift = 2;
inline constexpr int kFrameLinkShift = 7;
inline constexpr int kFrameLiveShift = 12;
inline constexpr std::uint64_t kFrameFieldMask = 0x1F;
inline constexpr int kShortLiveSlots = 20;
inline constexpr std::uint64_t kShortLiveMask = (std::uint64_t{1} << kShortLiveSlots) - 1;
inline constexpr int kHandlerWords = 6;  // R0, R1, R2, R3, R4, resume label

constexpr std::uint64_t frame_length(std::uint64_t slots) {
  return (slots + 3) & ~std::uint64_t{3};
}

// A short-form descriptor. `live` has bit j-1 set for each live slot j (slots 1 to 20).
constexpr std::uint64_t short_frame_descriptor(FrameKind kind, std::uint64_t size,
                                               std::uint64_t link, std::uint64_t live) {
  return static_cast<std::uint64_t>(kind) | (size << kFrameSizeShift) | (link << kFrameLinkShift) |
         (live << kFrameLiveShift);
}
// The first word of a long-form descriptor; a frame with live slots has its bitmap words after it.
inline constexpr int kLongFrameLinkShift = 32;
inline constexpr std::uint64_t kLongFrameSizeMask =
    0x3FFFFFFF;  // the size field, bits 2-31 of word 0
constexpr std::uint64_t long_frame_descriptor(FrameKind kind, std::uint64_t size,
                                              std::uint64_t link_slot) {
  return static_cast<std::uint64_t>(kind) | (size << kFrameSizeShift) |
         ((link_slot - 1) << kLongFrameLinkShift);
}
// The live bits of slots first..last.
constexpr std::uint64_t live_slots(std::uint64_t first, std::uint64_t last) {
  return ((std::uint64_t{1} << last) - 1) & ~((std::uint64_t{1} << (first - 1)) - 1);
}
// A return point's descriptor.
constexpr std::uint64_t return_point_descriptor(std::uint64_t size, std::uint64_t link_slot,
                                                std::uint64_t live) {
  return short_frame_descriptor(FrameKind::kReturnPoint, size, link_slot - 1, live);
}
// A resume label's descriptor: `pushed` words on the stack, the return point in `link_slot`
// (0: in the handler word that saves R0), `live` the live frame slots; the handler words are added.
constexpr std::uint64_t resume_descriptor(std::uint64_t pushed, std::uint64_t link_slot,
                                          std::uint64_t live) {
  const std::uint64_t a = frame_length(pushed);
  const std::uint64_t link = link_slot == 0 ? a + 1 : link_slot;
  return short_frame_descriptor(FrameKind::kResume, pushed, link - 1,
                                live | live_slots(a + 1, a + kHandlerWords));
}

// The decoded form of either descriptor form.
struct FrameInfo {
  FrameKind kind;                  // kReturnPoint or kResume
  std::uint64_t size;              // s
  std::uint64_t link_slot;         // the slot that holds the frame's return point
  const std::uint64_t* long_live;  // long form: the live bitmap; null for the short form
  std::uint64_t short_live;        // short form: the live map

  // Words the frame occupies above the frame pointer.
  constexpr std::uint64_t words() const {
    return kind == FrameKind::kReturnPoint ? frame_length(size) : size;
  }
  // Slots that may be live: the frame's, and for a resume label the handler words too.
  constexpr std::uint64_t slot_count() const {
    return kind == FrameKind::kReturnPoint ? size : frame_length(size) + kHandlerWords;
  }
  constexpr bool is_live(std::uint64_t slot) const {
    if (long_live != nullptr) return (long_live[(slot - 1) / 64] >> ((slot - 1) % 64)) & 1;
    return slot >= 1 && slot <= kShortLiveSlots && ((short_live >> (slot - 1)) & 1);
  }
  // The runtime's bottom frame is a return point of size 0: it ends every stack walk.
  constexpr bool is_bottom() const { return kind == FrameKind::kReturnPoint && size == 0; }
};

constexpr bool is_long_form(std::uint64_t descriptor) {
  return (descriptor & 3) == 0;
}

inline FrameInfo decode_frame_descriptor(std::uint64_t descriptor) {
  if (is_long_form(descriptor)) {
    const auto* w = reinterpret_cast<const std::uint64_t*>(descriptor);
    return FrameInfo{static_cast<FrameKind>(w[0] & 3),
                     (w[0] >> kFrameSizeShift) & kLongFrameSizeMask,
                     (w[0] >> kLongFrameLinkShift) + 1, w + 1, 0};
  }
  return FrameInfo{static_cast<FrameKind>(descriptor & 3),
                   (descriptor >> kFrameSizeShift) & kFrameFieldMask,
                   ((descriptor >> kFrameLinkShift) & kFrameFieldMask) + 1, nullptr,
                   (descriptor >> kFrameLiveShift) & kShortLiveMask};
}
inline FrameInfo frame_info_of(Word label) {
  return decode_frame_descriptor(label_entry(label)->info);
}

// The word of slot j of a frame whose upper end is `upper`.
inline Word* frame_slot(Word* upper, std::uint64_t j) {
  return upper - j;
}

// The descriptors of the form used by compiled code, checked against their fields.
static_assert(return_point_descriptor(1, 1, live_slots(1, 1)) == 0x1005);
static_assert(return_point_descriptor(5, 1, live_slots(1, 3)) == 0x7015);
static_assert(return_point_descriptor(5, 2, live_slots(1, 2)) == 0x3095);
static_assert(resume_descriptor(4, 1, live_slots(1, 1)) == 0x3F1012);
static_assert(resume_descriptor(4, 0, 0) == 0x3F0212);
static_assert(resume_descriptor(0, 0, 0) == 0x3F002);
static_assert(resume_descriptor(1, 0, live_slots(1, 1)) == 0x3F1206);
static_assert(resume_descriptor(8, 2, live_slots(1, 2)) == 0x3F030A2);
static_assert(resume_descriptor(8, 1, live_slots(1, 3)) == 0x3F07022);
static_assert(long_frame_descriptor(FrameKind::kResume, 60, 1) == 0xF2);
static_assert(long_frame_descriptor(FrameKind::kReturnPoint, 0, 2) == 0x100000001);
static_assert(frame_length(1) == 4 && frame_length(5) == 8 && frame_length(0) == 0);

}  // namespace rt
