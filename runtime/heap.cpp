// The allocation area and allocation from runtime code; the collector is in collector.cpp.
#include "heap.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errors.h"
#include "heap_state.h"
#include "rt/check.h"

namespace rt::heap {

namespace detail {

namespace {

// The bytes of a mapped area, which map_area could compute.
std::size_t mapped_bytes(const Area& area) {
  return *heap::area_bytes(area.capacity);
}

constexpr int kAreaFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

}  // namespace

Area map_area(std::size_t capacity) {
  const std::optional<std::size_t> bytes = heap::area_bytes(capacity);
  if (!bytes) return Area{};
  void* memory = mmap(nullptr, *bytes, PROT_READ | PROT_WRITE, kAreaFlags, -1, 0);
  if (memory == MAP_FAILED) return Area{};
  return Area{.start = static_cast<Word*>(memory), .capacity = capacity};
}

void retire_area(const Area& area) {
  // Mapping fresh inaccessible pages over the area drops its memory and keeps its addresses.
  void* memory = mmap(area.start, mapped_bytes(area), PROT_NONE, kAreaFlags | MAP_FIXED, -1, 0);
  if (memory == MAP_FAILED) {
    release_area(area);
    return;
  }
  state().retired.push_back(area);
}

bool protect_area(const Area& area) {
  return mprotect(area.start, mapped_bytes(area), PROT_NONE) == 0;
}

bool unprotect_area(const Area& area) {
  return mprotect(area.start, mapped_bytes(area), PROT_READ | PROT_WRITE) == 0;
}

void release_area(const Area& area) {
  if (area.start != nullptr) munmap(area.start, mapped_bytes(area));
}

constinit HeapState heap_state;

void reset_heap_limit(ProcessorState& ps) {
  const HeapState& heap = state();
  ps.heap_limit = heap.stress ? std::min(ps.hp, heap.area.limit()) : heap.area.limit();
}

}  // namespace detail

void raise_heap_overflow() {
  raise_error(ErrorKind::kHeapOverflow, "Heap overflow");
}

namespace {

using detail::HeapState;
using detail::state;

// The first area holds this much below its limit, or the whole `heap` setting if that is less.
// Its pages take memory only as allocation reaches them, so a program that allocates little
// stays small.
constexpr std::size_t kInitialCapacityBytes = std::size_t{4} << 20;

void release_all_areas() {
  HeapState& heap = state();
  for (const detail::Area& area : heap.retired) detail::release_area(area);
  heap.retired.clear();
  detail::release_area(heap.area);
  heap.area = detail::Area{};
  detail::release_area(heap.spare);
  heap.spare = detail::Area{};
  heap.spare_protected = false;
}

// The most body bytes that a header's length field holds.
constexpr std::size_t kMaxBodyBytes = ~std::uint64_t{0} >> kLengthShift;

// The header of an object; raises the heap-overflow error for a body that its length field cannot
// hold.
std::uint64_t checked_header(HeadTag head, Subtype subtype, std::size_t body_bytes) {
  if (body_bytes > kMaxBodyBytes) raise_heap_overflow();
  return make_header(head, subtype, body_bytes);
}

// The header of a movable object; raises the heap-overflow error for a body larger than the whole
// setting, which can never be had (this also keeps the word counts below from overflowing).
std::uint64_t movable_header(Subtype subtype, std::size_t body_bytes) {
  if (body_bytes / sizeof(Word) >= state().max_capacity) raise_heap_overflow();
  return checked_header(HeadTag::kMovable, subtype, body_bytes);
}

// Writes the header of an object that fits at the heap pointer and takes its words.
Word* place_object(ProcessorState& ps, std::uint64_t header, std::size_t words) {
  Word* object = ps.hp;
  object[0] = Word::from_bits(header);
  ps.hp += words;
  return object;
}

// take_object's path through a collection, which makes room for the object first; raises the
// heap-overflow error when that room cannot be had, or when there is no heap at all (before
// initialize or after shutdown).
[[gnu::noinline]] Word* take_object_after_collecting(ProcessorState& ps, std::uint64_t header,
                                                     std::size_t words) {
  if (state().area.start == nullptr || !collect(ps, ps.fp, ps.r0, words)) raise_heap_overflow();
  return place_object(ps, header, words);
}

// Takes the words of an object with this header at the heap pointer, collecting first when they
// do not fit below the limit (in stress mode, always), and writes the header; the body words are
// left as they are. Returns the object's header word.
Word* take_object(ProcessorState& ps, std::uint64_t header) {
  const HeapState& heap = state();
  const std::size_t words = detail::object_words(header);
  // Compared as a count of words, which a body no larger than the setting keeps below 2^61: the
  // pointer past the object could wrap round.
  if (heap.stress || static_cast<std::ptrdiff_t>(words) > heap.area.limit() - ps.hp) [[unlikely]] {
    return take_object_after_collecting(ps, header, words);
  }
  return place_object(ps, header, words);
}

}  // namespace

void initialize(ProcessorState& ps, std::size_t max_bytes, bool stress) {
  release_all_areas();
  HeapState& heap = state();
  heap.max_capacity = max_bytes / sizeof(Word);
  heap.stress = stress;
  heap.stats = Stats{};
  heap.area = detail::map_area(std::min(max_bytes, kInitialCapacityBytes) / sizeof(Word));
  if (heap.area.start == nullptr) {
    raise_error(ErrorKind::kInternal, std::string("cannot map the heap: ") + std::strerror(errno));
  }
  heap.stats.capacity_bytes = heap.area.capacity * sizeof(Word);
  ps.hp = heap.area.start;
  detail::reset_heap_limit(ps);
}

void set_stress(ProcessorState& ps, bool stress) {
  state().stress = stress;
  detail::reset_heap_limit(ps);
}

void shutdown(ProcessorState& ps) {
  release_all_areas();
  ps.hp = nullptr;
  ps.heap_limit = nullptr;
}

Word allocate(ProcessorState& ps, Subtype subtype, std::size_t body_bytes) {
  const std::uint64_t header = movable_header(subtype, body_bytes);
  Word* object = take_object(ps, header);
  std::fill(object + 1, object + detail::object_words(header), Word{});
  return detail::reference_with_tag(object, subtype == Subtype::kPair ? Tag::kPair : Tag::kMemory);
}

Word allocate_uninitialized(ProcessorState& ps, Subtype subtype, std::size_t body_bytes) {
  RT_CHECK(!subtype_traits(subtype).body_holds_values, "an uninitialised body of values");
  return Word::reference_to(take_object(ps, movable_header(subtype, body_bytes)));
}

Word make_flonum_after_collecting(ProcessorState& ps, double d) {
  Word* object = take_object(ps, kFlonumHeader);
  object[1] = Word::from_bits(std::bit_cast<std::uint64_t>(d));
  return Word::reference_to(object);
}

Word allocate_permanent(Subtype subtype, std::size_t body_bytes) {
  const std::uint64_t header = checked_header(HeadTag::kPermanent, subtype, body_bytes);
  // A block is the address of the previous block, then the object; calloc aligns it to a word
  // at least. The blocks are never freed, and stay reachable from this list for the whole process.
  static Word* permanent_blocks = nullptr;
  const std::size_t words = 1 + 1 + header_body_words(header);
  auto* block = static_cast<Word*>(std::calloc(words, sizeof(Word)));
  if (block == nullptr) raise_heap_overflow();
  block[0] = Word::from_bits(reinterpret_cast<std::uintptr_t>(permanent_blocks));
  permanent_blocks = block;
  Word* object = block + 1;
  object[0] = Word::from_bits(header);
  return Word::reference_to(object);
}

const Stats& stats() {
  return state().stats;
}

bool in_heap(const void* address) {
  return state().area.contains(address);
}

Root::Root(Word* slot) : slot_(slot) {
  state().roots.push_back(slot_);
}

Root::~Root() {
  // Roots mostly end in the reverse order of their start: search from the newest.
  std::vector<Word*>& roots = state().roots;
  const auto found = std::find(roots.rbegin(), roots.rend(), slot_);
  if (found != roots.rend()) roots.erase(std::next(found).base());
}

}  // namespace rt::heap
