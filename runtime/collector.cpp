// The copying collector: the roots, the stack walk, Cheney's copy, growth, and the verifier.
//
// A collection copies every object reachable from the roots out of the current area (from-space)
// into the spare semispace (to-space), and the two swap roles. Forwarding a word copies the
// object it designates, unless that object already carries a forwarding header, and rewrites the
// word to the copy; the copied objects are then scanned in the order they were copied, and the
// value words of each are forwarded the same way, until the scan catches up with the free
// pointer. Only references into from-space are touched: fixnums, special objects, labels,
// permanent objects and static data stay as they are. When the live data and the request then
// fill more than half of the area, a second copy moves everything into a fresh, larger area,
// doubling it up to the `heap` setting.
//
// The collector never raises and never leaves early: it reports to its caller once the heap is
// whole again. A stack that it cannot walk down to the bottom frame is damage that it cannot make
// whole: the process ends there (fatal_internal_error, errors.h).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "errors.h"
#include "heap.h"
#include "heap_state.h"
#include "rt/check.h"
#include "rt/frame.h"
#include "rt/layout.h"
#include "symbols.h"
#include "text.h"

namespace rt::heap {

namespace {

using detail::Area;
using detail::HeapState;
using detail::state;

// ---------------------------------------------------------------------------------------------
// The roots.

// A label that describes a frame: a return point or a resume label.
bool describes_frame(Word label) {
  return label.is_memory_object() && label.header() == kReturnLabelHeader;
}

// A frame that the walk cannot follow: the process ends with an internal error that names it by
// its place (frame 0 is the top frame; its lowest word counted in words below the stack's upper
// end), its label and what is wrong with it.
[[noreturn]] void damaged_frame(const ProcessorState& ps, std::size_t index, const Word* lowest,
                                const Word* upper, Word label, const std::string& problem) {
  std::string frame = "frame " + std::to_string(index) + " from the top (" +
                      std::to_string(upper - lowest) + " words";
  if (ps.stack_top != nullptr) {
    frame += ", its lowest " + std::to_string(ps.stack_top - lowest) + " below the stack top";
  }
  frame += ")";
  fatal_internal_error("the stack walk met a damaged frame: " + frame + ", described by " +
                       text::hex(label.bits()) + " (frame descriptor " +
                       text::hex(label_entry(label)->info) + "), " + problem);
}

// Calls visit(slot, where) for every live slot of every frame, from the top frame at `fp`, which
// `top_label` describes, down to the runtime's bottom frame, which alone ends the walk. A top
// label that describes no frame means that nothing runs: there are no frames. A walk that stopped
// anywhere else would leave the frames below it holding references into the space just left, so a
// frame that reaches past the stack's upper end, or whose link slot holds no return point, ends
// the process (damaged_frame).
template <class Visit>
void for_each_frame_slot(const ProcessorState& ps, Word* fp, Word top_label, Visit& visit) {
  if (!describes_frame(top_label)) return;
  Word label = top_label;
  FrameInfo frame = frame_info_of(label);
  Word* lowest = fp;
  for (std::size_t index = 0; !frame.is_bottom(); ++index) {
    Word* upper = lowest + frame.words();
    if (ps.stack_top != nullptr && upper > ps.stack_top) {
      damaged_frame(ps, index, lowest, upper, label, "reaches past the stack's upper end");
    }
    for (std::uint64_t j = 1; j <= frame.slot_count(); ++j) {
      if (frame.is_live(j)) visit(frame_slot(upper, j), "a frame slot");
    }
    const Word return_point = *frame_slot(upper, frame.link_slot);
    const auto damaged_link = [&](const char* problem) {
      damaged_frame(ps, index, lowest, upper, label,
                    "its link slot " + std::to_string(frame.link_slot) + " holds " +
                        text::hex(return_point.bits()) + ", which is " + problem);
    };
    if (!describes_frame(return_point)) damaged_link("no label of a frame");
    const FrameInfo next = frame_info_of(return_point);
    // Below the top frame, only return points.
    if (next.kind != FrameKind::kReturnPoint) damaged_link("no return point");
    frame = next;
    label = return_point;
    lowest = upper;
  }
}

// Calls visit(slot, where) for every root: the registers, the frames, the global cells and the
// registered slots.
template <class Visit>
void for_each_root(ProcessorState& ps, Word* fp, Word top_label, Visit&& visit) {
  visit(&ps.r0, "R0");
  visit(&ps.r1, "R1");
  visit(&ps.r2, "R2");
  visit(&ps.r3, "R3");
  visit(&ps.r4, "R4");
  for_each_frame_slot(ps, fp, top_label, visit);
  for (GlobalCell* cell = symbols::first_global(); cell != nullptr; cell = cell->next) {
    visit(&cell->value, "a global's value word");
    visit(&cell->primitive, "a global's primitive word");
  }
  for (Word* slot : state().roots) visit(slot, "a registered root");
}

// Calls visit(slot) for every value word in the body of the object whose header is at `header`.
template <class Visit>
void for_each_value_word(Word* header, Visit&& visit) {
  if (!subtype_traits(header_subtype(header->bits())).body_holds_values) return;
  const std::uint64_t words = header_body_words(header->bits());
  for (std::uint64_t i = 1; i <= words; ++i) visit(header + i);
}

// ---------------------------------------------------------------------------------------------
// Copying.

class Copier {
 public:
  Copier(Word* from_start, Word* from_end, const Area& to)
      : from_start_(from_start), from_end_(from_end), free_(to.start), to_end_(to.end()) {}

  // Rewrites a reference into from-space to the object's copy, copying it first if need be.
  void forward(Word* slot) {
    const Word value = *slot;
    if (!detail::is_reference(value)) return;
    Word* old = detail::header_of(value);
    if (old < from_start_ || old >= from_end_) return;
    *slot = detail::reference_with_tag(copy(old), value.tag());
  }

  // Forwards the value words of every copied object, from `scan` on, including the objects that
  // this copies in turn.
  void scan_from(Word* scan) {
    while (scan < free_) {
      for_each_value_word(scan, [this](Word* slot) { forward(slot); });
      scan += detail::object_words(scan->bits());
    }
  }

  Word* free() const { return free_; }

 private:
  // The copy of the object whose header is at `old`; the old header becomes a forwarding header
  // with the copy's reference in the first body word.
  Word* copy(Word* old) {
    const std::uint64_t header = old[0].bits();
    if (header_head_tag(header) == HeadTag::kForwarded) return detail::header_of(old[1]);
    RT_CHECK(header_head_tag(header) == HeadTag::kMovable, "a heap reference to no object");
    const std::size_t words = detail::object_words(header);
    RT_CHECK(words <= static_cast<std::size_t>(to_end_ - free_), "to-space too small");
    Word* copy = free_;
    std::copy(old, old + words, copy);
    free_ += words;
    old[0] =
        Word::from_bits((header & ~kHeadTagMask) | static_cast<std::uint64_t>(HeadTag::kForwarded));
    old[1] = Word::reference_to(copy);
    return copy;
  }

  Word* from_start_;
  Word* from_end_;
  Word* free_;
  Word* to_end_;
};

// Whether the spare semispace is kept inaccessible between collections in every mode, so that a
// stale reference faults at once: in debug builds. Otherwise only stress mode guards it, since
// making it accessible again costs the next collection two system calls.
#ifdef NDEBUG
constexpr bool kAlwaysGuardSpare = false;
#else
constexpr bool kAlwaysGuardSpare = true;
#endif

void drop_spare() {
  HeapState& heap = state();
  if (heap.spare.start != nullptr) detail::retire_area(heap.spare);
  heap.spare = Area{};
  heap.spare_protected = false;
}

// The to-space of a copy into `capacity` words: the spare semispace when it has that capacity,
// otherwise a fresh mapping; an empty Area when the system has no memory for it.
Area take_to_space(std::size_t capacity) {
  HeapState& heap = state();
  const bool spare_fits = heap.spare.start != nullptr && heap.spare.capacity == capacity;
  if (spare_fits && (!heap.spare_protected || detail::unprotect_area(heap.spare))) {
    const Area to = heap.spare;
    heap.spare = Area{};
    heap.spare_protected = false;
    return to;
  }
  return detail::map_area(capacity);
}

// After a copy: the area it left becomes the spare semispace when it has the allocation area's
// capacity. Any area of another capacity (the heap grew) is given up.
void keep_from_space(const Area& from) {
  HeapState& heap = state();
  drop_spare();
  if (from.capacity != heap.area.capacity) {
    detail::retire_area(from);
    return;
  }
  heap.spare = from;
  if (kAlwaysGuardSpare || heap.stress) heap.spare_protected = detail::protect_area(from);
}

// Copies the live objects into the other semispace (or, to grow the heap, a fresh area) of
// `capacity` words, which becomes the allocation area; false, with nothing changed, when the
// system has no memory for it.
bool copy_live_objects(ProcessorState& ps, Word* fp, Word top_label, std::size_t capacity) {
  HeapState& heap = state();
  RT_CHECK(ps.hp >= heap.area.start && ps.hp <= heap.area.end(), "heap pointer off its area");
  const Area to = take_to_space(capacity);
  if (to.start == nullptr) return false;
  const Area from = heap.area;
  Copier copier(from.start, ps.hp, to);
  for_each_root(ps, fp, top_label, [&copier](Word* slot, const char*) { copier.forward(slot); });
  copier.scan_from(to.start);
  heap.area = to;
  keep_from_space(from);
  ps.hp = copier.free();
  heap.stats.bytes_copied += static_cast<std::uint64_t>(ps.hp - to.start) * sizeof(Word);
  return true;
}

// The capacity for `wanted` words: doubled while they fill more than half of it, up to `max`.
std::size_t grown_capacity(std::size_t capacity, std::size_t wanted, std::size_t max) {
  while (capacity < max && wanted > capacity / 2) {
    capacity = std::min(max, std::max<std::size_t>(1, 2 * capacity));
  }
  return capacity;
}

std::size_t words_free(const ProcessorState& ps) {
  const Word* limit = state().area.limit();
  return ps.hp <= limit ? static_cast<std::size_t>(limit - ps.hp) : 0;
}

void release_retired_areas() {
  HeapState& heap = state();
  for (const Area& area : heap.retired) detail::release_area(area);
  heap.retired.clear();
}

// ---------------------------------------------------------------------------------------------
// Verifying.

class Verifier {
 public:
  Verifier(const HeapState& heap, const ProcessorState& ps)
      : heap_(heap), hp_(ps.hp), heap_limit_(ps.heap_limit) {}

  // Walks the area object by object and records where each starts; the first bad header found,
  // or an empty string.
  std::string walk_objects() {
    const Area& area = heap_.area;
    if (hp_ < area.start || hp_ > area.end()) return "the heap pointer lies outside its area";
    if (heap_limit_ > area.limit()) return "the heap limit lies past the area's limit";
    starts_.assign(static_cast<std::size_t>(hp_ - area.start), false);
    for (const Word* object = area.start; object < hp_;) {
      const std::uint64_t header = object->bits();
      const std::size_t offset = static_cast<std::size_t>(object - area.start);
      if (header_head_tag(header) != HeadTag::kMovable) {
        return object_name(header, offset) + " has the header " + text::hex(header) +
               " (head tag " + std::to_string(header & kHeadTagMask) + ")";
      }
      if (!subtype_traits(header_subtype(header)).known) {
        return object_name(header, offset) + " has the unknown subtype " +
               std::to_string(static_cast<std::uint64_t>(header_subtype(header)));
      }
      const std::size_t words = detail::object_words(header);
      if (words > static_cast<std::size_t>(hp_ - object)) {
        return object_name(header, offset) + " (header " + text::hex(header) +
               ") runs past the heap pointer";
      }
      starts_[offset] = true;
      object += words;
    }
    return "";
  }

  // Why `value` is no sound reference, or null when it is one or no reference at all.
  const char* fault(Word value) const {
    if (!detail::is_reference(value)) return nullptr;
    const Word* header = detail::header_of(value);
    const Area& area = heap_.area;
    if (header >= area.start && header < hp_) {
      if (!starts_[static_cast<std::size_t>(header - area.start)]) return "inside an object";
      const bool pair = header_has_subtype(header->bits(), Subtype::kPair);
      if (pair && !value.is_pair()) return "at a pair without the pair tag";
      if (!pair && value.is_pair()) return "at a non-pair with the pair tag";
      return nullptr;
    }
    if (area.contains(header)) return "past the heap pointer";
    if (heap_.spare.contains(header)) return "into an area that the collector has left";
    for (const Area& old : heap_.retired) {
      if (old.contains(header)) return "into an area that the collector has left";
    }
    // Outside the heap: a label, a permanent object or static data, none of which moves.
    return nullptr;
  }

  // The first unsound reference held by an object of the area, or an empty string.
  std::string check_objects() const {
    const Area& area = heap_.area;
    for (Word* object = area.start; object < hp_; object += detail::object_words(object->bits())) {
      std::string problem;
      for_each_value_word(object, [&](Word* slot) {
        if (const char* why = fault(*slot); why != nullptr && problem.empty()) {
          problem =
              describe(object_name(object->bits(), static_cast<std::size_t>(object - area.start)),
                       *slot, why);
        }
      });
      if (!problem.empty()) return problem;
    }
    return "";
  }

  static std::string describe(const std::string& holder, Word value, const char* why) {
    return holder + " holds " + text::hex(value.bits()) + ", which points " + why;
  }

 private:
  // "the flonum at heap word 12", by the traits of the header's subtype.
  static std::string object_name(std::uint64_t header, std::size_t offset) {
    return std::string("the ") + subtype_traits(header_subtype(header)).name + " at heap word " +
           std::to_string(offset);
  }

  const HeapState& heap_;
  const Word* hp_;
  const Word* heap_limit_;
  std::vector<bool> starts_;  // by word offset in the area
};

}  // namespace

bool collect(ProcessorState& ps, Word* fp, Word top_label, std::size_t words_needed) {
  HeapState& heap = state();
  RT_CHECK(heap.area.start != nullptr, "collection before the heap is set up");
  const auto started = std::chrono::steady_clock::now();
  release_retired_areas();
  if (copy_live_objects(ps, fp, top_label, heap.area.capacity)) {
    const auto live = static_cast<std::size_t>(ps.hp - heap.area.start);
    const std::size_t wanted = words_needed > std::numeric_limits<std::size_t>::max() - live
                                   ? std::numeric_limits<std::size_t>::max()
                                   : live + words_needed;
    const std::size_t grown = grown_capacity(heap.area.capacity, wanted, heap.max_capacity);
    // Without memory for the larger area the current one stays, which is sound, only fuller.
    if (grown > heap.area.capacity) copy_live_objects(ps, fp, top_label, grown);
    Stats& stats = heap.stats;
    ++stats.collections;
    stats.live_bytes = static_cast<std::uint64_t>(ps.hp - heap.area.start) * sizeof(Word);
    stats.capacity_bytes = heap.area.capacity * sizeof(Word);
  }
  detail::reset_heap_limit(ps);
  const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  heap.stats.longest_pause_ns =
      std::max(heap.stats.longest_pause_ns, static_cast<std::uint64_t>(pause.count()));
  // Under stress every collection is checked: a damaged heap stops the process at the
  // collection that found it, not somewhere later.
  if (heap.stress) {
    if (const std::string problem = verify(ps, fp, top_label); !problem.empty()) {
      std::fprintf(stderr, "heap verification failed after a collection: %s\n", problem.c_str());
      std::abort();
    }
  }
  return words_needed <= words_free(ps);
}

std::string verify(ProcessorState& ps, Word* fp, Word top_label) {
  Verifier verifier(state(), ps);
  if (std::string problem = verifier.walk_objects(); !problem.empty()) return problem;
  std::string problem;
  for_each_root(ps, fp, top_label, [&](Word* slot, const char* where) {
    if (const char* why = verifier.fault(*slot); why != nullptr && problem.empty()) {
      problem = Verifier::describe(where, *slot, why);
    }
  });
  if (!problem.empty()) return problem;
  return verifier.check_objects();
}

}  // namespace rt::heap
