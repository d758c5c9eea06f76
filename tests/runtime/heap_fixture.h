// A processor with nothing running (void registers, no frames) and a heap of its own, with the
// few object builders that the heap's and the collector's tests share. The builders keep their
// arguments as roots while they allocate, so they may be used in stress mode too.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "heap.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace heap_testing {

using rt::Word;

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

class HeapFixture : public ::testing::Test {
 protected:
  HeapFixture() { ps.r0 = ps.r1 = ps.r2 = ps.r3 = ps.r4 = rt::kVoid; }
  void TearDown() override { rt::heap::shutdown(ps); }

  void start_heap(std::size_t max_bytes, bool stress = false) {
    rt::heap::initialize(ps, max_bytes, stress);
  }

  rt::ProcessorState ps{};
};

// The car and cdr words of a pair.
inline Word* pair_fields(Word pair) {
  return reinterpret_cast<Word*>(pair.bits() - static_cast<std::uint64_t>(rt::Tag::kPair)) + 1;
}
inline Word car(Word pair) {
  return pair_fields(pair)[0];
}
inline Word cdr(Word pair) {
  return pair_fields(pair)[1];
}

inline Word make_vector(rt::ProcessorState& ps, std::vector<Word> elements) {
  std::vector<std::unique_ptr<rt::heap::Root>> held;
  for (Word& element : elements) held.push_back(std::make_unique<rt::heap::Root>(&element));
  const Word vector = rt::heap::allocate(ps, rt::Subtype::kVector, sizeof(Word) * elements.size());
  std::copy(elements.begin(), elements.end(), vector.body());
  return vector;
}

inline Word make_pair(rt::ProcessorState& ps, Word car_value, Word cdr_value) {
  const rt::heap::Root car_root(&car_value);
  const rt::heap::Root cdr_root(&cdr_value);
  const Word pair = rt::heap::allocate(ps, rt::Subtype::kPair, 2 * sizeof(Word));
  pair_fields(pair)[0] = car_value;
  pair_fields(pair)[1] = cdr_value;
  return pair;
}

}  // namespace heap_testing
