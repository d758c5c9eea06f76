// The heap and its copying collector.
//
// Invariants of the collector, stated once:
//  - Movable objects (head tag 0) live only in the current allocation area, between its start
//    and the heap pointer, one after another, each a header and its whole body words, but at
//    least one body word: an object with an empty body is followed by one spare word, where the
//    collector leaves its forwarding reference. Compiled code allocates by writing an object at
//    the heap pointer and advancing it, then compares the heap pointer with the heap limit; the
//    area keeps rt::kRoomWords words past the limit (rt/host.h) so that an object written before
//    the check always fits.
//  - Permanent objects (head tag 6) never move and are never scanned: they refer only to
//    permanent objects and to immediate values. Global cells are roots, not objects.
//  - The roots are R0 to R4 of the processor state, every live slot of every frame of the runtime
//    stack (found by walking from the top frame with the frame descriptors, down to the bottom
//    frame, a return point of frame size 0), the value and primitive words of every global cell
//    on the runtime's list of globals, and the slots registered with Root.
//  - A collection copies every object reachable from the roots into the other of two semispaces
//    (Cheney's algorithm), leaving a forwarding header (head tag 1) in the old copy, and updates
//    every root. A caller holds no other reference to a movable object across an allocation.
//  - The area grows, doubling, up to the `heap` setting, when live data and the request would
//    fill more than half of it. When they cannot fit within the setting, the collection still
//    completes and reports failure; the caller raises the heap-overflow error.
//  - In stress mode the heap limit is the heap pointer as the last collection left it, so that
//    every heap check of compiled code trips and its handler collects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "rt/host.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace rt::heap {

// The bytes that an allocation area of `capacity` words below its limit maps, the room past the
// limit included; nothing when that exceeds what a size can hold.
constexpr std::optional<std::size_t> area_bytes(std::size_t capacity) {
  constexpr std::size_t kMostWords = std::numeric_limits<std::size_t>::max() / sizeof(Word);
  if (capacity > kMostWords - kRoomWords) return std::nullopt;
  return (capacity + kRoomWords) * sizeof(Word);
}

// Whether a `heap` setting of `max_bytes` can be had: the size of an area that holds all of it
// can be computed. The heap maps only what the run needs and grows toward the setting, so a
// setting that fits may still be more than the system gives.
constexpr bool setting_fits(std::size_t max_bytes) {
  return area_bytes(max_bytes / sizeof(Word)).has_value();
}

struct Stats {
  std::uint64_t collections = 0;
  std::uint64_t bytes_copied = 0;  // over all collections
  std::uint64_t longest_pause_ns = 0;
  std::uint64_t live_bytes = 0;      // after the last collection
  std::uint64_t capacity_bytes = 0;  // of the current area, below the limit
};

// Sets up the first allocation area and the processor's heap pointer and limit. `max_bytes` is
// the `heap` setting (the most that the area may hold below its limit); `stress` makes every
// heap check and every runtime allocation collect. Raises an internal error when the first area
// cannot be mapped.
void initialize(ProcessorState& ps, std::size_t max_bytes, bool stress);
void set_stress(ProcessorState& ps, bool stress);
// Releases the allocation areas (at the end of a run).
void shutdown(ProcessorState& ps);

// Collects garbage so that `words_needed` more words fit below the area's limit. The top frame of
// the runtime stack lies at `fp` and is described by `top_label` (a resume label or return point);
// a top label that is no return point or resume label (void, 0) means that no frames are to be
// walked. Returns false when that much room cannot be had within the `heap` setting. A frame on
// the way down that reaches past the stack's upper end, or whose link slot holds no return point,
// ends the process with an internal error (fatal_internal_error, errors.h), as verify does.
bool collect(ProcessorState& ps, Word* fp, Word top_label, std::size_t words_needed);

// Allocates a movable object with the given subtype and body length; writes its header and
// zero-fills the body. Called by runtime code running at a procedure's entry, where ps.fp is the
// top frame and ps.r0 describes it. May collect, so any reference the caller holds in a local is
// stale afterwards. Raises the heap-overflow error when the object cannot be had. A pair's
// reference carries the pair tag.
Word allocate(ProcessorState& ps, Subtype subtype, std::size_t body_bytes);
// As allocate, for an object whose body holds raw data only (no values, which the collector would
// follow), but leaves the body as the area holds it: the caller writes every body word before
// anything else may allocate.
Word allocate_uninitialized(ProcessorState& ps, Subtype subtype, std::size_t body_bytes);
Word make_flonum(ProcessorState& ps, double d);

// Raises the heap-overflow error, for the allocator and for the heap-limit handler alike.
[[noreturn, gnu::noinline, gnu::cold]] void raise_heap_overflow();

// Allocates a permanent object outside the heap (foreign pointers, runtime constants). Never
// moves and lives as long as the process.
Word allocate_permanent(Subtype subtype, std::size_t body_bytes);

const Stats& stats();
bool in_heap(const void* address);

// Checks the heap and the roots (as collect takes them): every object of the area has a valid
// header and fits below the heap pointer, and every reference from a root or a heap object into
// the area points at an object's start, with the pair tag exactly for pairs; no reference points
// past the heap pointer or into an area that the last collection left. References outside the
// heap are taken to be permanent and not followed. Returns an empty string when all is well,
// otherwise a description of the first problem found.
std::string verify(ProcessorState& ps, Word* fp, Word top_label);

// A slot of C++ code registered as a root for as long as the Root lives.
class Root {
 public:
  explicit Root(Word* slot);
  ~Root();
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

 private:
  Word* slot_;
};

}  // namespace rt::heap
