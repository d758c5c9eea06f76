// The allocator and the area: what allocate writes, what a collection keeps, growth up to the
// `heap` setting, heap overflow, stress mode and permanent objects. The stack walk is tested in
// collector_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "errors.h"
#include "heap.h"
#include "heap_fixture.h"
#include "rt/host.h"

namespace heap_testing {
namespace {

using rt::HeadTag;
using rt::Subtype;
using rt::heap::allocate;
using rt::heap::collect;
using rt::heap::stats;
using rt::heap::verify;

using HeapTest = HeapFixture;

struct AllocationCase {
  const char* name;
  Subtype subtype;
  std::size_t body_bytes;
  std::size_t words;  // taken from the area, header included
  rt::Tag tag;
};

TEST_F(HeapTest, AllocateWritesTheHeaderAndZeroesTheBody) {
  // Objects with an empty body still take a body word, for the forwarding reference.
  const AllocationCase cases[] = {
      {"Flonum", Subtype::kFlonum, 8, 2, rt::Tag::kMemory},
      {"Vector", Subtype::kVector, 24, 4, rt::Tag::kMemory},
      {"StringOfPartWord", Subtype::kString, 5, 2, rt::Tag::kMemory},
      {"EmptyVector", Subtype::kVector, 0, 2, rt::Tag::kMemory},
      {"Pair", Subtype::kPair, 16, 3, rt::Tag::kPair},
  };
  constexpr std::uint64_t kDirt = 0xA5A5A5A5A5A5A5A5;
  for (const AllocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    start_heap(kMiB);
    Word* at = ps.hp;
    std::fill(at, at + 8, Word::from_bits(kDirt));

    const Word object = allocate(ps, c.subtype, c.body_bytes);

    EXPECT_EQ(object.tag(), c.tag);
    EXPECT_EQ(ps.hp - at, static_cast<std::ptrdiff_t>(c.words));
    EXPECT_EQ(at[0].bits(), rt::make_header(HeadTag::kMovable, c.subtype, c.body_bytes));
    for (std::size_t i = 1; i < c.words; ++i) EXPECT_EQ(at[i], Word{}) << "body word " << i;
    EXPECT_EQ(at[c.words].bits(), kDirt) << "past the object";
  }
}

TEST_F(HeapTest, ACollectionKeepsWhatTheRootsHoldAndSharesCopies) {
  start_heap(kMiB);
  const Word empty = allocate(ps, Subtype::kVector, 0);
  allocate(ps, Subtype::kString, 64);  // garbage between the live objects
  ps.r1 = empty;
  ps.r2 = empty;
  ps.r3 = allocate(ps, Subtype::kString, 0);
  ps.r4 = rt::heap::make_flonum(ps, 0.25);
  Word held = make_pair(ps, ps.r4, empty);
  const rt::heap::Root held_root(&held);
  const Word old_held = held;
  // A root that has ended is no longer updated: its slot may be gone.
  Word ended = held;
  { const rt::heap::Root gone(&ended); }

  ASSERT_TRUE(collect(ps, nullptr, rt::kVoid, 0));

  EXPECT_NE(ps.r1, empty);
  EXPECT_EQ(ps.r2, ps.r1);
  EXPECT_EQ(ps.r1.header(), rt::make_header(HeadTag::kMovable, Subtype::kVector, 0));
  EXPECT_TRUE(ps.r3.has_subtype(Subtype::kString));
  EXPECT_EQ(ps.r4.flonum_value(), 0.25);
  EXPECT_NE(held, old_held);
  EXPECT_TRUE(held.is_pair());
  EXPECT_EQ(car(held), ps.r4);
  EXPECT_EQ(cdr(held), ps.r1);
  EXPECT_EQ(ended, old_held);
  constexpr std::uint64_t kLiveBytes = (2 + 2 + 2 + 3) * sizeof(Word);
  EXPECT_EQ(stats().live_bytes, kLiveBytes);
  EXPECT_EQ(stats().bytes_copied, kLiveBytes);
  EXPECT_EQ(verify(ps, nullptr, rt::kVoid), "");
}

TEST_F(HeapTest, TheAreaGrowsUpToTheSettingAndThenOverflows) {
  // Doubling from the first area's 4 MiB until the live data fills at most half, but never past
  // the setting.
  constexpr std::size_t kFirst = 4 * kMiB;
  constexpr std::size_t kMax = 3 * kFirst;
  constexpr std::size_t kElements = 1024;
  constexpr std::size_t kVectorBytes = (1 + kElements) * sizeof(Word);  // header included
  start_heap(kMax);
  // A chain of vectors, each holding the previous one in its first element, all live.
  Word chain = rt::kEmptyList;
  const rt::heap::Root chain_root(&chain);
  std::set<std::uint64_t> capacities{stats().capacity_bytes};
  std::size_t length = 0;
  try {
    for (;;) {
      const Word vector = allocate(ps, Subtype::kVector, kElements * sizeof(Word));
      vector.body()[0] = chain;
      chain = vector;
      ++length;
      capacities.insert(stats().capacity_bytes);
    }
  } catch (const rt::Error& error) {
    EXPECT_EQ(error.kind(), rt::ErrorKind::kHeapOverflow);
    EXPECT_STREQ(error.what(), "Heap overflow");
  }

  EXPECT_EQ(capacities, (std::set<std::uint64_t>{kFirst, kMax}));
  // The setting was filled up to the last two vectors or so.
  EXPECT_GT(length * kVectorBytes, kMax - 2 * kVectorBytes);
  // Nothing was lost on the way, and the failed collection left the heap whole.
  EXPECT_EQ(verify(ps, nullptr, rt::kVoid), "");
  std::size_t counted = 0;
  for (Word link = chain; link != rt::kEmptyList; link = link.body()[0]) ++counted;
  EXPECT_EQ(counted, length);
  EXPECT_FALSE(collect(ps, nullptr, rt::kVoid, kMax / sizeof(Word)));

  // Once the chain is dropped, the same heap serves again.
  chain = rt::kEmptyList;
  EXPECT_NO_THROW(allocate(ps, Subtype::kVector, kElements * sizeof(Word)));
  EXPECT_EQ(stats().capacity_bytes, kMax);
}

TEST_F(HeapTest, OneObjectLargerThanTheAreaGrowsItWithinTheSetting) {
  start_heap(16 * kMiB);
  const Word big = allocate(ps, Subtype::kString, 5 * kMiB);
  EXPECT_TRUE(rt::heap::in_heap(big.header_address()));
  EXPECT_EQ(stats().capacity_bytes, 16 * kMiB);
  EXPECT_LE(ps.hp, ps.heap_limit);

  try {
    allocate(ps, Subtype::kString, 20 * kMiB);
    ADD_FAILURE() << "an object beyond the setting was allocated";
  } catch (const rt::Error& error) {
    EXPECT_EQ(error.kind(), rt::ErrorKind::kHeapOverflow);
  }
}

// A header holds a body length of 56 bits: a longer body, even under a setting that would allow
// it, overflows instead of being cut to a short object.
TEST_F(HeapTest, ABodyBeyondTheHeaderLengthFieldOverflows) {
  start_heap(SIZE_MAX);
  constexpr std::size_t kBeyondLengthField = std::size_t{1} << (64 - rt::kLengthShift);
  for (const auto& allocation : {
           +[](rt::ProcessorState& p) { allocate(p, Subtype::kVector, kBeyondLengthField); },
           +[](rt::ProcessorState&) {
             rt::heap::allocate_permanent(Subtype::kString, kBeyondLengthField);
           },
       }) {
    try {
      allocation(ps);
      ADD_FAILURE() << "a body beyond the header's length field was allocated";
    } catch (const rt::Error& error) {
      EXPECT_EQ(error.kind(), rt::ErrorKind::kHeapOverflow);
    }
  }
}

TEST_F(HeapTest, StressModeCollectsAtEveryAllocationAndTripsEveryHeapCheck) {
  start_heap(kMiB, /*stress=*/true);
  EXPECT_EQ(ps.heap_limit, ps.hp);
  Word list = rt::kEmptyList;
  const rt::heap::Root list_root(&list);
  constexpr int kLength = 200;
  for (int i = 0; i < kLength; ++i) {
    const std::uint64_t before = stats().collections;
    const Word flonum = rt::heap::make_flonum(ps, i);
    EXPECT_EQ(stats().collections, before + 1);
    EXPECT_TRUE(rt::heap_check_trips(&ps, ps.hp));
    list = make_pair(ps, flonum, list);
    ASSERT_EQ(verify(ps, nullptr, rt::kVoid), "") << "after allocation " << i;
  }
  for (int i = kLength - 1; i >= 0; --i, list = cdr(list)) {
    ASSERT_TRUE(list.is_pair());
    EXPECT_EQ(car(list).flonum_value(), i);
  }
  EXPECT_EQ(list, rt::kEmptyList);

  // The heap-limit handler's collection leaves the limit at the heap pointer again.
  rt::allocate_flonum_inline(ps.hp, 7.0);  // compiled code's, garbage at once
  ASSERT_TRUE(collect(ps, nullptr, rt::kVoid, 0));
  EXPECT_EQ(ps.heap_limit, ps.hp);

  rt::heap::set_stress(ps, false);
  const std::uint64_t before = stats().collections;
  rt::heap::make_flonum(ps, 1.0);
  EXPECT_EQ(stats().collections, before);
  EXPECT_FALSE(rt::heap_check_trips(&ps, ps.hp));
}

// A collection has copied the flonum `value` from `stale` to `moved`: reading the old copy now
// stops the process.
void expect_moved_and_stale_read_faults(Word moved, Word stale, double value) {
  ASSERT_NE(moved, stale);
  EXPECT_EQ(moved.flonum_value(), value);
  EXPECT_DEATH(
      {
        volatile double read = stale.flonum_value();
        (void)read;
      },
      "");
}

TEST_F(HeapTest, InStressModeAStaleReferenceFaultsAtOnce) {
  // The area that a collection leaves is kept for the next one, but in stress mode nothing can
  // read it meanwhile: code that kept a reference across an allocation stops at once.
  start_heap(kMiB, /*stress=*/true);
  ps.r1 = rt::heap::make_flonum(ps, 1.5);
  const Word stale = ps.r1;
  rt::heap::make_flonum(ps, 2.5);
  expect_moved_and_stale_read_faults(ps.r1, stale, 1.5);
}

#ifndef NDEBUG
// A checked build keeps the spare semispace inaccessible outside stress mode too: a stale
// reference faults at the first read after an ordinary collection. (An optimised build guards it
// only in stress mode.)
TEST_F(HeapTest, InACheckedBuildAStaleReferenceFaultsAfterAnyCollection) {
  start_heap(kMiB);
  ps.r1 = rt::heap::make_flonum(ps, 1.5);
  const Word stale = ps.r1;
  ASSERT_TRUE(collect(ps, nullptr, rt::kVoid, 0));
  expect_moved_and_stale_read_faults(ps.r1, stale, 1.5);
}
#endif

TEST_F(HeapTest, PermanentObjectsAndStaticDataAreNeitherMovedNorCopied) {
  start_heap(kMiB);
  const Word permanent = rt::heap::allocate_permanent(Subtype::kForeign, 8);
  EXPECT_EQ(rt::header_head_tag(permanent.header()), HeadTag::kPermanent);
  EXPECT_TRUE(permanent.has_subtype(Subtype::kForeign));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(permanent.header_address()) % sizeof(Word), 0u);
  EXPECT_FALSE(rt::heap::in_heap(permanent.header_address()));
  // A pair constant of a module's data.
  alignas(8) static std::uint64_t static_pair[3] = {
      rt::make_header(HeadTag::kPermanent, Subtype::kPair, 16), rt::fixnum(1).bits(),
      rt::kEmptyList.bits()};
  const Word pair_constant = Word::from_bits(reinterpret_cast<std::uintptr_t>(static_pair) + 3);

  ps.r1 = make_vector(ps, {permanent, pair_constant});
  ps.r2 = permanent;
  ps.r3 = pair_constant;
  ASSERT_TRUE(collect(ps, nullptr, rt::kVoid, 0));

  EXPECT_EQ(ps.r1.body()[0], permanent);
  EXPECT_EQ(ps.r1.body()[1], pair_constant);
  EXPECT_EQ(ps.r2, permanent);
  EXPECT_EQ(ps.r3, pair_constant);
  EXPECT_EQ(stats().live_bytes, 3 * sizeof(Word));  // the vector alone
  EXPECT_EQ(static_pair[0], rt::make_header(HeadTag::kPermanent, Subtype::kPair, 16));
  EXPECT_EQ(verify(ps, nullptr, rt::kVoid), "");
}

}  // namespace
}  // namespace heap_testing
