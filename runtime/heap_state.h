// The heap's private state, shared by the allocator (heap.cpp) and the collector (collector.cpp).
//
// Invariants:
//  - The allocation area is one mapping of `capacity` words below the heap limit and kRoomWords
//    words past it. The processor's heap limit is the area's limit, or lower in stress mode
//    (the heap pointer after the last collection), never higher.
//  - Every movable object takes object_words(header) words, the size that heap.h states for it:
//    the allocator, the copier and the verifier all use this one function.
//  - The heap has two semispaces of the same capacity: the allocation area and the spare, which
//    the next collection copies into. The spare holds what the latest collection left behind, so
//    the verifier names a reference into it as stale; in stress mode and in debug builds it is
//    also inaccessible until that next collection, so that following such a reference faults at
//    once. Reusing the two areas keeps their pages mapped: a collection touches no fresh memory.
//  - When the heap grows, the two smaller areas are left for a larger allocation area (the spare
//    of its size is mapped at the next collection); they stay reserved but inaccessible until
//    then, their memory given back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "heap.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace rt::heap::detail {

struct Area {
  Word* start = nullptr;
  std::size_t capacity = 0;  // words below the limit

  Word* limit() const { return start + capacity; }
  Word* end() const { return start + capacity + kRoomWords; }
  bool contains(const void* address) const {
    const auto* word = static_cast<const Word*>(address);
    return start != nullptr && word >= start && word < end();
  }
};

// Maps a fresh, zero-filled area of `capacity` words below its limit; an empty Area when the
// system has no memory for it. Its pages take memory only once touched.
Area map_area(std::size_t capacity);
// Gives an area's memory back but keeps its addresses reserved and inaccessible.
void retire_area(const Area& area);
// Makes an area inaccessible, keeping its memory, or accessible again; false when the system
// refuses.
bool protect_area(const Area& area);
bool unprotect_area(const Area& area);
// Gives an area back entirely.
void release_area(const Area& area);

struct HeapState {
  Area area;
  Area spare;  // the other semispace: empty until the first collection maps it
  bool spare_protected = false;
  std::size_t max_capacity = 0;  // words: the `heap` setting
  bool stress = false;
  Stats stats;
  std::vector<Word*> roots;   // the slots registered with Root
  std::vector<Area> retired;  // the areas left when the latest collection grew the heap
};
// The one heap, constant-initialised so that reaching it costs no initialisation check.
extern constinit HeapState heap_state;
inline HeapState& state() {
  return heap_state;
}

// Sets the processor's heap limit for the current area and mode.
void reset_heap_limit(ProcessorState& ps);

// References to objects: a memory object's (tag 01) or a pair's (tag 11).
constexpr bool is_reference(Word w) {
  return w.is_memory_object() || w.is_pair();
}
// The header word that a reference designates.
inline Word* header_of(Word reference) {
  return reinterpret_cast<Word*>(reference.bits() & ~kTagMask);
}
// The reference with the given tag to the object whose header is at `header`.
inline Word reference_with_tag(const Word* header, Tag tag) {
  return Word::from_bits(reinterpret_cast<std::uintptr_t>(header) |
                         static_cast<std::uint64_t>(tag));
}

// Words a movable object takes in the area, header included.
constexpr std::size_t object_words(std::uint64_t header) {
  return 1 + std::max<std::size_t>(1, header_body_words(header));
}

}  // namespace rt::heap::detail
