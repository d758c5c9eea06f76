// The module's data as the runtime leaves it after linking: the linker table, the label table and
// label pointer, the symbols and their records, the constants, and the global cells through
// setup and initialisation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brenx1_module.h"
#include "brenx1_support.h"
#include "rt/frame.h"
#include "rt/host.h"
#include "rt/layout.h"
#include "rt/library_globals.h"
#include "symbols.h"

namespace brenx1_test {
namespace {

// Bounds the loops over the label table and sizes kLabels. It is checked against the module's own
// label_count before label_table is indexed with it.
constexpr int kLabelCount = 37;
// A block runs from its head to just before the next head, the last one to kLabelCount: labels 0
// to 11, 12 to 23 and 24 to 36.
constexpr int kBlockHeads[] = {0, 12, 24};
// Each is its block's head plus one, the same labels whose fourth word is kOwn in kLabels.
constexpr int kEntryLabels[] = {1, 13, 25};

// The record of a symbol: its reference less one.
rt::SymbolRecord& record_of(rt::Word symbol) {
  return *reinterpret_cast<rt::SymbolRecord*>(symbol.header_address());
}

TEST(Brenx1Linking, LinkerTableHoldsTheDescriptorsAndItsEnd) {
  rt::LinkerRow* rows = link_descriptor().linker_table;
  // Linking must have replaced the linker functions' addresses in the rows. Only then can
  // rows[1].link be read as a ModuleDescriptor below.
  EXPECT_NE(rows[0].link, reinterpret_cast<void*>(&___LNK_rtlib));
  EXPECT_NE(rows[1].link, reinterpret_cast<void*>(&___LNK_brenx1));
  const auto* module = static_cast<const rt::ModuleDescriptor*>(rows[1].link);
  EXPECT_EQ(module->kind, rt::kKindModule);
  EXPECT_STREQ(module->name, "brenx1");
  // The end row is null in both fields, after one row for the runtime library and one for the
  // module.
  EXPECT_EQ(rows[2].link, nullptr);
  EXPECT_EQ(rows[2].flags, rt::Word());
  EXPECT_NE(module_descriptor().flags & rt::kModuleFixedUp, 0u);
}

TEST(Brenx1Linking, LabelKIsTheLabelPointerPlus32K) {
  rt::ModuleDescriptor& m = module_descriptor();
  ASSERT_EQ(m.label_count, static_cast<std::uint32_t>(kLabelCount));
  EXPECT_EQ(*m.label_pointer, rt::label_reference(&m.label_table[0]));
  for (int k = 0; k < kLabelCount; ++k) {
    EXPECT_EQ(label(k), rt::label_reference(&m.label_table[k])) << "label " << k;
  }
  // The loop takes its expected values from the table's own element type, so it would pass with
  // any entry size. These two offsets pin the size to 32 bytes: 13 * 32 = 416 and 25 * 32 = 800.
  EXPECT_EQ(label(13).bits(), m.label_pointer->bits() + 416);
  EXPECT_EQ(label(25).bits(), m.label_pointer->bits() + 800);
}

// The header and fourth word of every label after linking, in table order.
struct LabelWords {
  std::uint64_t header;
  std::uint64_t info;  // frame descriptor; own reference for entry labels; name for block heads
};
// A label's reference is known only at run time, so the table holds this marker instead. It must
// differ from every real fourth word listed below.
constexpr std::uint64_t kOwn = 1;  // stands for "the label's own reference"
constexpr std::uint64_t kFalseWord = 0xFFFFFFFFFFFFFFFE;
// The index is the label number, so the order matters: the kFalseWord rows fall at 0, 12 and 24,
// and the kOwn rows right after them at 1, 13 and 25.
constexpr LabelWords kLabels[kLabelCount] = {
    {0x5806, kFalseWord}, {0x76, kOwn},      {0x7E, 0x3F1012},  {0x7E, 0x1005},
    {0x7E, 0x1005},       {0x7E, 0x1005},    {0x7E, 0x1005},    {0x7E, 0x1005},
    {0x7E, 0x1005},       {0x7E, 0x1005},    {0x7E, 0x1005},    {0x7E, 0x3F0212},
    {0x5806, kFalseWord}, {0x276, kOwn},     {0x7E, 0x7015},    {0x7E, 0x3F1206},
    {0x7E, 0x3F030A2},    {0x7E, 0x3095},    {0x7E, 0x3F1206},  {0x7E, 0x3095},
    {0x7E, 0x3F030A2},    {0x7E, 0x3F07022}, {0x7E, 0x7015},    {0x7E, 0x3F07022},
    {0x6006, kFalseWord}, {0x276, kOwn},     {0x7E, 0x7015},    {0x7E, 0x3F002},
    {0x7E, 0x3F1206},     {0x7E, 0x3F030A2}, {0x7E, 0x3095},    {0x7E, 0x3F1206},
    {0x7E, 0x3095},       {0x7E, 0x3F030A2}, {0x7E, 0x3F07022}, {0x7E, 0x7015},
    {0x7E, 0x3F07022},
};

TEST(Brenx1Linking, EveryLabelHasItsHeaderAndFourthWord) {
  for (int k = 0; k < kLabelCount; ++k) {
    const rt::LabelEntry& e = *rt::label_entry(label(k));
    EXPECT_EQ(e.header, kLabels[k].header) << "label " << k;
    // For label 13, say, the marker is swapped for label(13).bits(); a row such as label 2 is
    // compared with its literal 0x3F1012.
    const std::uint64_t info = kLabels[k].info == kOwn ? label(k).bits() : kLabels[k].info;
    EXPECT_EQ(e.info, info) << "label " << k;
  }
  for (int k : kEntryLabels) EXPECT_TRUE(label(k).is_procedure()) << "label " << k;
}

TEST(Brenx1Linking, HostLabelsArePositionsInTheirBlocks) {
  for (int b = 0; b < 3; ++b) {
    const int head = kBlockHeads[b];
    // The last block has no following head, so it ends at the table's end.
    const int end = b + 1 < 3 ? kBlockHeads[b + 1] : kLabelCount;
    EXPECT_EQ(rt::label_host(label(head)), nullptr) << "block head " << head;
    const rt::HostFunction host = rt::label_host(label(head + 1));
    // Without this stop, a block whose labels all had a null host would pass the equality checks
    // in the loop.
    ASSERT_NE(host, nullptr);
    for (int k = head + 1; k < end; ++k) {
      EXPECT_EQ(rt::label_host(label(k)), host) << "label " << k;
      // Positions count from the head, so they restart in each block: label 13 has position 1,
      // label 23 has 11 and label 36 has 12.
      EXPECT_EQ(rt::label_position(label(k)), static_cast<std::uint64_t>(k - head))
          << "label " << k;
    }
  }
}

TEST(Brenx1Linking, SymbolsAreThoseOfTheTablesConstantsAndBlockHead) {
  rt::ModuleDescriptor& m = module_descriptor();
  const rt::Word brenx1 = rt::symbol("brenx1");
  const rt::Word body = rt::symbol("brenx1#");
  ASSERT_TRUE(brenx1.is_memory_object());
  ASSERT_TRUE(body.is_memory_object());
  EXPECT_EQ(m.symbol_table[0], brenx1.bits());
  EXPECT_EQ(m.symbol_table[1], body.bits());
  const rt::Word supply_vector = rt::Word::from_bits(m.sub_table[1]);
  EXPECT_EQ(supply_vector.body()[0], brenx1);
  // In a block head this field holds the block's name rather than a host: the symbol brenx1# for
  // the first block, false for the other two.
  EXPECT_EQ(rt::label_entry(label(0))->host_label, body.bits());
  EXPECT_EQ(rt::label_entry(label(12))->host_label, kFalseWord);
  EXPECT_EQ(rt::label_entry(label(24))->host_label, kFalseWord);
}

TEST(Brenx1Linking, DescriptorVectorDescribesTheModule) {
  rt::ModuleDescriptor& m = module_descriptor();
  const rt::Word v = m.descriptor_vector;
  EXPECT_EQ(v.bits(), m.sub_table[0]);
  EXPECT_EQ(v.header(), rt::permanent_vector_header(6));
  EXPECT_EQ(v.body()[0].bits(), m.sub_table[1]);  // supplies: (brenx1)
  EXPECT_EQ(v.body()[1].bits(), m.sub_table[2]);  // requires: nothing
  EXPECT_EQ(rt::Word::from_bits(m.sub_table[2]).header(), rt::permanent_vector_header(0));
  EXPECT_EQ(v.body()[2], rt::kEmptyList);
  EXPECT_EQ(v.body()[3], rt::fixnum(1));
  // The same entry label that setup puts in the primitive field of the cell brenx1#.
  EXPECT_EQ(v.body()[4], label(1));
  EXPECT_TRUE(v.body()[5].has_subtype(rt::Subtype::kForeign));
}

// Each name's symbol record, its cell and its hash, by the name hash of the runtime.
TEST(Brenx1Linking, SymbolRecordsNameTheCellsWithTheNameHashes) {
  for (const char* name : {"some01", "brenx1ab", "brenx1#", "brenx1"}) {
    SCOPED_TRACE(name);
    const rt::Word symbol = rt::symbol(name);
    ASSERT_TRUE(symbol.is_memory_object());
    const rt::SymbolRecord& record = record_of(symbol);
    EXPECT_EQ(record.first, rt::kSymbolHeader);
    EXPECT_EQ(record.hash, rt::name_hash(name));
    // Addresses are compared, so the record must lead to the very cell that the lookup by name
    // finds, not to an equal one.
    EXPECT_EQ(record.cell, &cell(name));
    const rt::Word text = rt::Word::from_bits(record.name);
    EXPECT_EQ(text.header(), rt::permanent_string_header(std::string(name).size()));
  }
  // A literal value, because the other checks take both sides from the runtime's name_hash and
  // would not notice a change in the hash itself.
  EXPECT_EQ(cell("some01").primitive.bits(), 0x1F36A118u);
  // brenx1# is left out: its primitive field holds label(1) instead of the hash.
  for (const char* name : {"some01", "brenx1ab", "brenx1"}) {
    EXPECT_EQ(cell(name).primitive, rt::name_hash(name)) << name;
  }
}

TEST(Brenx1Linking, ListOfGlobalsEndsWithTheModulesCellsInOrder) {
  std::vector<rt::GlobalCell*> cells;
  for (rt::GlobalCell* c = rt::symbols::first_global(); c != nullptr; c = c->next) {
    cells.push_back(c);
  }
  // Stepping back four from the end is valid only if the list has that many cells. Globals linked
  // earlier may precede them.
  ASSERT_GE(cells.size(), 4u);
  const std::vector<rt::GlobalCell*> last(cells.end() - 4, cells.end());
  EXPECT_THAT(last, testing::ElementsAre(&cell("some01"), &cell("brenx1ab"), &cell("brenx1#"),
                                         &cell("brenx1")));
  // The separately kept tail must agree with the cell reached by following next.
  EXPECT_EQ(rt::symbols::last_global(), &cell("brenx1"));
}

// The checks read copies taken during start-up, since the live cells show only the final state.
// Setup fills primitive and leaves value unbound; initialisation then gives value the same label.
// some01 is still unbound at that point because only the body's run stores into it.
TEST(Brenx1Linking, BodyCellGetsItsLabelFromSetupThenFromInit) {
  const Startup& s = startup();
  EXPECT_EQ(s.body_cell_after_setup.primitive, label(1));
  EXPECT_EQ(s.body_cell_after_setup.value, rt::kUnbound);
  EXPECT_EQ(s.body_cell_after_init.primitive, label(1));
  EXPECT_EQ(s.body_cell_after_init.value, label(1));
  EXPECT_EQ(s.some01_before_body, rt::kUnbound);
}

}  // namespace
}  // namespace brenx1_test
