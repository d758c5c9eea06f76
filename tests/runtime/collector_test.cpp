// The collector's roots: frames walked by their descriptors (resume labels with the handler
// words, return points in short and long form, the bottom frame), the global cells and the
// registered slots; a damaged stack, which ends the process; and the verifier's diagnoses of a
// damaged heap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "console.h"
#include "heap.h"
#include "heap_fixture.h"
#include "rt/frame.h"
#include "rt/layout.h"
#include "symbols.h"

namespace heap_testing {
namespace {

using rt::frame_length;
using rt::FrameKind;
using rt::LabelEntry;
using rt::live_slots;
using rt::Subtype;
using rt::heap::collect;
using rt::heap::stats;
using rt::heap::verify;

// A return point or resume label as a linked module holds it.
LabelEntry frame_label(std::uint64_t descriptor) {
  return LabelEntry{
      .host_label = 1, .host = nullptr, .header = rt::kReturnLabelHeader, .info = descriptor};
}
Word ref(const LabelEntry& label) {
  return rt::label_reference(&label);
}
std::uint64_t long_descriptor(const std::uint64_t* words) {
  return reinterpret_cast<std::uintptr_t>(words);
}
// Word 0 of a long-form descriptor.
constexpr std::uint64_t long_form_head(FrameKind kind, std::uint64_t size,
                                       std::uint64_t link_slot) {
  return static_cast<std::uint64_t>(kind) | (size << rt::kFrameSizeShift) | ((link_slot - 1) << 32);
}

// The runtime's bottom return point: frame size 0, long form.
alignas(8) const std::uint64_t kBottomDescriptor[2] = {
    long_form_head(FrameKind::kReturnPoint, 0, 1), 0};
const LabelEntry kBottom = frame_label(long_descriptor(kBottomDescriptor));

Word& slot(Word* upper, std::uint64_t j) {
  return *rt::frame_slot(upper, j);
}

class CollectorTest : public HeapFixture {
 protected:
  static constexpr std::size_t kStackWords = 128;
  static constexpr std::size_t kWordsAboveTop = 8;

  void SetUp() override {
    start_heap(kMiB);
    // Words above the stack's top belong to no frame; a walk that strays there finds these.
    stack_.assign(kStackWords + kWordsAboveTop, Word{});
    ps.stack_base = stack_.data();
    ps.stack_top = stack_.data() + kStackWords;
  }

  std::vector<Word> stack_;
};

TEST_F(CollectorTest, LiveSlotsAndHandlerWordsAreRootsAndDeadSlotsAreNot) {
  const LabelEntry caller = frame_label(rt::return_point_descriptor(5, 1, live_slots(1, 3)));
  const LabelEntry resume = frame_label(rt::resume_descriptor(1, 0, live_slots(1, 1)));
  const Word f1 = rt::heap::make_flonum(ps, 1.5);
  const Word vec = make_vector(ps, {rt::heap::make_flonum(ps, 2.5), rt::fixnum(7)});
  const Word pair = make_pair(ps, f1, rt::kEmptyList);
  const Word f3 = rt::heap::make_flonum(ps, 3.5);
  const Word garbage = make_vector(ps, {rt::heap::make_flonum(ps, 9.0)});
  const Word inside = Word::from_bits(garbage.bits() + sizeof(Word));  // no object's start
  ASSERT_EQ(stats().collections, 0u);

  // The caller's frame at the stack's top, its return point (the bottom one) in slot 1.
  Word* caller_upper = ps.stack_top;
  slot(caller_upper, 1) = ref(kBottom);
  slot(caller_upper, 2) = f1;
  slot(caller_upper, 3) = vec;
  slot(caller_upper, 4) = garbage;  // dead
  slot(caller_upper, 5) = inside;   // dead
  // The top frame: one word pushed, the handler's padding, then the handler words in slots 5-10.
  Word* upper = caller_upper - frame_length(5);
  Word* fp = upper - 1;
  slot(upper, 1) = pair;
  slot(upper, 2) = garbage;
  slot(upper, 3) = inside;
  slot(upper, 4) = garbage;
  const Word handler_words[rt::kHandlerWords] = {ref(caller),   f3,        vec,
                                                 rt::fixnum(3), rt::kVoid, ref(resume)};
  for (std::uint64_t i = 0; i < rt::kHandlerWords; ++i) slot(upper, 5 + i) = handler_words[i];
  ps.r0 = ref(caller);
  ps.r1 = f3;
  ps.r2 = vec;
  ps.r3 = rt::fixnum(3);

  ASSERT_TRUE(collect(ps, fp, ref(resume), 0));

  // f1, vec and its flonum, the pair and f3; nothing that only dead slots held.
  EXPECT_EQ(stats().live_bytes, (2 + 3 + 2 + 3 + 2) * sizeof(Word));
  const Word new_f1 = slot(caller_upper, 2);
  EXPECT_NE(new_f1, f1);
  EXPECT_EQ(new_f1.flonum_value(), 1.5);
  EXPECT_EQ(car(slot(upper, 1)), new_f1);
  EXPECT_EQ(cdr(slot(upper, 1)), rt::kEmptyList);
  const Word new_vec = slot(caller_upper, 3);
  EXPECT_NE(new_vec, vec);
  EXPECT_EQ(slot(upper, 7), new_vec);
  EXPECT_EQ(ps.r2, new_vec);
  EXPECT_EQ(new_vec.body()[0].flonum_value(), 2.5);
  EXPECT_EQ(new_vec.body()[1], rt::fixnum(7));
  EXPECT_EQ(slot(upper, 6).flonum_value(), 3.5);
  EXPECT_EQ(ps.r1, slot(upper, 6));
  for (std::uint64_t j : {5, 8, 9, 10}) EXPECT_EQ(slot(upper, j), handler_words[j - 5]) << j;
  EXPECT_EQ(slot(caller_upper, 1), ref(kBottom));
  EXPECT_EQ(slot(caller_upper, 4), garbage);
  EXPECT_EQ(slot(caller_upper, 5), inside);
  EXPECT_EQ(slot(upper, 2), garbage);
  EXPECT_EQ(slot(upper, 3), inside);
  EXPECT_EQ(verify(ps, fp, ref(resume)), "");
}

TEST_F(CollectorTest, AllocationAtAPrimitiveEntryWalksFromTheReturnPointInR0) {
  // A frame of 30 slots, too large for the short form: live slots 1 (the link) and 25.
  alignas(8) const std::uint64_t descriptor[2] = {long_form_head(FrameKind::kReturnPoint, 30, 1),
                                                  (1u << 0) | (1u << 24)};
  const LabelEntry caller = frame_label(long_descriptor(descriptor));
  const Word flonum = rt::heap::make_flonum(ps, 4.5);
  const Word garbage = rt::heap::make_flonum(ps, 9.0);
  Word* upper = ps.stack_top;
  slot(upper, 1) = ref(kBottom);
  slot(upper, 24) = garbage;  // dead
  slot(upper, 25) = flonum;
  ps.fp = upper - frame_length(30);
  ps.r0 = ref(caller);

  rt::heap::set_stress(ps, true);
  rt::heap::allocate(ps, Subtype::kVector, 8);

  EXPECT_EQ(stats().collections, 1u);
  EXPECT_EQ(stats().live_bytes, rt::kFlonumWords * sizeof(Word));
  EXPECT_NE(slot(upper, 25), flonum);
  EXPECT_EQ(slot(upper, 25).flonum_value(), 4.5);
  EXPECT_EQ(slot(upper, 24), garbage);
}

// A stack that the walk cannot follow to the bottom frame would leave the frames below holding
// references into the space the collection leaves: the process ends at once, after the output
// printed so far, with one line that names the frame.
using CollectorDeathTest = CollectorTest;

TEST_F(CollectorDeathTest, ADamagedStackEndsTheProcessNamingTheFrame) {
  // A resume label of frame size 0 takes no words: followed as a frame, it would lead the walk
  // back to the same link slot, and so on forever.
  const LabelEntry empty_resume = frame_label(rt::resume_descriptor(0, 0, 0));
  const LabelEntry outer = frame_label(rt::return_point_descriptor(5, 1, live_slots(1, 3)));
  const LabelEntry top = frame_label(rt::return_point_descriptor(1, 1, live_slots(1, 1)));
  struct Case {
    const char* name;
    Word link;  // what the top frame's link slot holds
    const char* diagnosis;
  };
  const Case cases[] = {
      {"ReturnPointPastTheStackTop", ref(outer),
       "frame 1 from the top \\(8 words, its lowest 0 below the stack top\\).*reaches past "
       "the stack's upper end"},
      {"ResumeLabelBelowTheTop", ref(empty_resume),
       "frame 0 from the top \\(4 words, its lowest 4 below the stack top\\).*link slot 1 "
       "holds .*, which is no return point"},
      {"NoLabel", rt::fixnum(1), "frame 0 from the top .*which is no label of a frame"},
  };
  const std::string printed =
      ::testing::TempDir() + "collector_death_test_" + std::to_string(getpid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_heap(kMiB);
    Word* upper = ps.stack_top;
    slot(upper, 1) = c.link;
    const auto collect_after_printing = [&] {
      const int fd = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      rt::console::initialize(fd);
      rt::console::write("printed before");
      collect(ps, upper - frame_length(1), ref(top), 0);
    };
    EXPECT_EXIT(collect_after_printing(), ::testing::ExitedWithCode(70),
                std::string("^runtime: internal error: the stack walk met a damaged frame: ") +
                    c.diagnosis + "\n$");
    EXPECT_EQ(test_support::read_file(printed), "printed before");
  }
  std::remove(printed.c_str());
  // The verifier walks the same way.
  slot(ps.stack_top, 1) = rt::fixnum(1);
  EXPECT_EXIT(verify(ps, ps.stack_top - frame_length(1), ref(top)), ::testing::ExitedWithCode(70),
              "internal error: the stack walk met a damaged frame");
}

// A global of the list of globals, linked once for the whole run.
alignas(8) constinit auto kCellName = rt::make_permanent_string("heap-test-cell");
rt::GlobalCell test_cell{rt::kUnbound, rt::name_hash("heap-test-cell"), nullptr};
rt::SymbolRecord test_record{0, reinterpret_cast<std::uintptr_t>(&kCellName), Word{}, Word{},
                             &test_cell};

TEST_F(CollectorTest, GlobalsAndRegisteredSlotsAreRootsAndCyclesSurvive) {
  static const bool interned = (rt::symbols::intern_record(&test_record), true);
  ASSERT_TRUE(interned);
  // A vector that holds itself and a flonum; the flonum is also the cell's primitive word.
  const Word flonum = rt::heap::make_flonum(ps, 6.25);
  Word vector = make_vector(ps, {rt::kFalse, flonum});
  vector.body()[0] = vector;
  const rt::heap::Root root(&vector);
  test_cell.value = vector;
  test_cell.primitive = flonum;
  ps.r1 = flonum;
  const Word old_vector = vector;

  ASSERT_TRUE(collect(ps, nullptr, rt::kVoid, 0));

  EXPECT_NE(vector, old_vector);
  EXPECT_EQ(test_cell.value, vector);
  EXPECT_TRUE(rt::heap::in_heap(vector.header_address()));
  EXPECT_EQ(vector.body()[0], vector);
  EXPECT_EQ(vector.body()[1], test_cell.primitive);
  EXPECT_EQ(ps.r1, test_cell.primitive);
  EXPECT_EQ(ps.r1.flonum_value(), 6.25);
  EXPECT_EQ(stats().live_bytes, (3 + 2) * sizeof(Word));

  test_cell.value = rt::kUnbound;
  test_cell.primitive = rt::name_hash("heap-test-cell");
}

// What the verifier is shown, after a sound collection.
struct Scene {
  rt::ProcessorState& ps;
  Word vector;  // a root: [flonum, pair]
  Word flonum;  // the vector's first element
  Word stale;   // the flonum's reference from before the collection
};

struct Corruption {
  const char* name;
  void (*plant)(Scene&);
  const char* diagnosis;  // part of the verifier's report
};

TEST_F(CollectorTest, TheVerifierFindsADamagedHeap) {
  const Corruption corruptions[] = {
      {"RootInsideAnObject",
       [](Scene& s) { s.ps.r2 = Word::from_bits(s.vector.bits() + sizeof(Word)); },
       "inside an object"},
      {"RootPastTheHeapPointer", [](Scene& s) { s.ps.r2 = Word::reference_to(s.ps.hp + 2); },
       "past the heap pointer"},
      {"StaleReferenceInAnObject", [](Scene& s) { s.vector.body()[0] = s.stale; }, "has left"},
      {"PairTagOnAVector", [](Scene& s) { s.ps.r3 = Word::from_bits(s.vector.bits() + 2); },
       "pair tag"},
      {"PermanentHeadTagInTheHeap",
       [](Scene& s) {
         *s.flonum.header_address() = rt::make_header(rt::HeadTag::kPermanent, Subtype::kFlonum, 8);
       },
       "head tag 6"},
      {"UnknownSubtype",
       [](Scene& s) { *s.flonum.header_address() = (5u << rt::kSubtypeShift) | (8u << 8); },
       "unknown subtype"},
      {"LengthPastTheHeapPointer",
       [](Scene& s) {
         *s.flonum.header_address() =
             rt::make_header(rt::HeadTag::kMovable, Subtype::kString, kMiB);
       },
       "runs past the heap pointer"},
  };
  for (const Corruption& c : corruptions) {
    SCOPED_TRACE(c.name);
    start_heap(kMiB);
    Word stale = rt::heap::make_flonum(ps, 1.0);
    Word vector = make_vector(ps, {stale, make_pair(ps, rt::fixnum(1), rt::kEmptyList)});
    const rt::heap::Root root(&vector);
    ASSERT_TRUE(collect(ps, nullptr, rt::kVoid, 0));
    ASSERT_EQ(verify(ps, nullptr, rt::kVoid), "");
    Scene scene{.ps = ps, .vector = vector, .flonum = vector.body()[0], .stale = stale};

    c.plant(scene);

    EXPECT_THAT(verify(ps, nullptr, rt::kVoid), ::testing::HasSubstr(c.diagnosis));
    ps.r2 = ps.r3 = rt::kVoid;
  }
}

}  // namespace
}  // namespace heap_testing
