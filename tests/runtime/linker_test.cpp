// The linker on the fixture program: the walk, the symbol passes, the fix-up of labels and
// references, registration, linking twice, and the refusals. Each test links in a process of its
// own, since linking rewrites the fixture in place.
#include "linker.h"

#include <cstring>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rt/frame.h"
#include "symbols.h"
#include "testmod_fixture.h"

namespace {

using rt::Word;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fx = fixprog;

// Gives std::nullopt on success and the linker's refusal as text otherwise. Some tests call it
// twice in one process, so a second call starts from whatever the first left in the fixture.
std::optional<std::string> link_fixture() {
  return rt::linker::link(&fx::link_program);
}

// The tagged reference the linker should leave for an object. It depends on the object's address,
// so it must be given the fixture's own object and not a copy.
template <typename T>
Word ref(const T& object) {
  return Word::reference_to(&object);
}
// As with ref(), the entry must be the one inside the module's label table, because the reference
// is made from its address.
Word label(const rt::LabelEntry& entry) {
  return rt::label_reference(&entry);
}
// The bare address with no tag. Expectations that need a tag add it by hand, such as 1 for the
// label pointer and 3 for a pair, so those tags are checked independently of the runtime's
// helpers.
template <typename T>
std::uint64_t address(const T* p) {
  return reinterpret_cast<std::uint64_t>(p);
}
rt::Word element(Word vector, rt::DescriptorVectorElement e) {
  return vector.body()[static_cast<std::size_t>(e)];
}

TEST(Linker, WalksDepthFirstRewritesRowsAndRegistersInLinkOrder) {
  // An ASSERT that fails in here only leaves the lambda, which is enough because the lambda is the
  // whole test.
  fx::in_fresh_process([] {
    ASSERT_EQ(link_fixture(), std::nullopt);
    // Row 0 of the program is a nested descriptor, so fixlib_ and both of its rows are finished
    // before row 1 of the program reaches fixmod.
    EXPECT_THAT(fx::calls().links, ElementsAre("fixprog_", "fixlib_", "fixliba", "none", "fixmod"));
    // Each visited row now holds what its link function returned in place of the function. A later
    // walk relies on that to avoid calling it again.
    EXPECT_EQ(fx::program_rows[0].link, &fx::fixlib_descriptor);
    EXPECT_EQ(fx::program_rows[1].link, &fx::fixmod);
    EXPECT_EQ(fx::program_rows[2].link, nullptr);
    EXPECT_EQ(fx::fixlib_rows[0].link, &fx::fixliba);
    // A link function may answer that it has nothing to link. Its row is rewritten too, but no
    // module comes of it, hence two modules below although four rows were followed.
    EXPECT_EQ(fx::fixlib_rows[1].link, &fx::no_descriptor);

    const auto modules = rt::linker::modules();
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(&rt::linker::module_of(modules[0]), &fx::fixliba);
    EXPECT_EQ(&rt::linker::module_of(modules[1]), &fx::fixmod);
    EXPECT_EQ(modules[1], ref(fx::fixmod_vector));
    using E = rt::DescriptorVectorElement;
    // The row's flags replace the vector's own, unless they are false.
    EXPECT_EQ(element(modules[0], E::kFlags), rt::fixnum(1));
    EXPECT_EQ(element(modules[1], E::kFlags), rt::fixnum(1));
    const Word foreign = element(modules[1], E::kDescriptor);
    EXPECT_TRUE(foreign.has_subtype(rt::Subtype::kForeign));
    // Label 1 is the entry label of the body. Label 0 is the block head before it, which cannot be
    // called.
    EXPECT_EQ(element(modules[1], E::kBody), label(fx::fixmod_labels[1]));

    // Setup hooks run in the same order as the modules are registered.
    EXPECT_THAT(fx::calls().setups, ElementsAre("fixliba", "fixmod"));
    EXPECT_EQ(rt::linker::library_module_count(), 0u);
    EXPECT_STREQ(rt::linker::script_line(), "fixmod script");
  });
}

TEST(Linker, SymbolPassesMakeSymbolsAndTheListOfGlobals) {
  fx::in_fresh_process([] {
    ASSERT_EQ(link_fixture(), std::nullopt);
    // The nested link descriptor's symbols come before the program's own.
    const rt::GlobalCell* expected[] = {&fx::cell_libx, &fx::cell_alpha, &fx::cell_beta,
                                        &fx::cell_fixmod_23_};
    // The globals form one chain through their next fields, across both descriptors, and a null
    // next ends it.
    const rt::GlobalCell* cell = rt::symbols::first_global();
    for (const rt::GlobalCell* e : expected) {
      ASSERT_EQ(cell, e);
      cell = cell->next;
    }
    EXPECT_EQ(cell, nullptr);
    // The tail pointer must agree with the chain, or a cell appended later would be lost or would
    // cut the list.
    EXPECT_EQ(rt::symbols::last_global(), &fx::cell_fixmod_23_);

    struct Named {
      const rt::SymbolRecord* record;
      const rt::GlobalCell* cell;
      const char* name;
    };
    for (const Named& n : {Named{&fx::record_libx, &fx::cell_libx, "libx"},
                           Named{&fx::record_alpha, &fx::cell_alpha, "alpha"},
                           Named{&fx::record_beta, &fx::cell_beta, "beta"},
                           Named{&fx::record_fixmod_23_, &fx::cell_fixmod_23_, "fixmod#"}}) {
      EXPECT_EQ(n.record->first, rt::kSymbolHeader) << n.name;
      EXPECT_EQ(n.record->hash, rt::name_hash(n.name)) << n.name;
      // An untouched global is unbound and carries the hash of its name in the primitive field.
      EXPECT_EQ(n.cell->primitive, rt::name_hash(n.name)) << n.name;
      EXPECT_EQ(n.cell->value, rt::kUnbound) << n.name;
      // The name field has become a reference to a permanent string. Taking the length with strlen
      // works because these names are ASCII, one character to a byte.
      EXPECT_EQ(Word::from_bits(n.record->name).header(),
                rt::permanent_string_header(std::strlen(n.name)))
          << n.name;
      // The next four checks go both ways, from name to symbol or cell and back, so a wrong entry
      // in either direction shows up.
      EXPECT_EQ(rt::symbols::find(n.name), ref(*n.record)) << n.name;
      EXPECT_EQ(rt::symbols::symbol_name(ref(*n.record)), n.name);
      EXPECT_EQ(rt::symbols::find_global(n.name), n.cell) << n.name;
      EXPECT_EQ(rt::symbols::global_name(n.cell), n.name);
    }
  });
}

TEST(Linker, ASymbolRecordWithoutACellIsFoundByItsName) {
  fx::in_fresh_process([] {
    // Must happen before linking, as the symbol pass then meets a record with no global cell and
    // has to skip the cell's part of the work.
    fx::record_beta.cell = nullptr;
    ASSERT_EQ(link_fixture(), std::nullopt);
    EXPECT_EQ(fx::record_beta.hash, rt::name_hash("beta"));
    EXPECT_EQ(rt::symbols::find("beta"), ref(fx::record_beta));
    // The symbol exists but has no global, so this lookup gives null while the one above succeeds.
    EXPECT_EQ(rt::symbols::find_global("beta"), nullptr);
  });
}

TEST(Linker, FindComparesNamesNotBuckets) {
  fx::in_fresh_process([] {
    ASSERT_EQ(link_fixture(), std::nullopt);
    // A name of alpha's bucket, in a table of 1024 buckets or fewer.
    std::string neighbour;
    // Hashes that agree modulo 1024 also agree modulo each smaller power of two. For example 1500
    // and 476 agree modulo 1024, and both leave 220 modulo 256.
    const std::uint32_t alpha_bucket = rt::name_hash_value("alpha") % 1024;
    // Tries up to 17576 names of three letters and stops at the first match. The fixture's names
    // are all longer, so a match can never be a name that is really in the table.
    for (char a = 'a'; neighbour.empty() && a <= 'z'; ++a) {
      for (char b = 'a'; neighbour.empty() && b <= 'z'; ++b) {
        for (char c = 'a'; neighbour.empty() && c <= 'z'; ++c) {
          const std::string s = {a, b, c};
          if (rt::name_hash_value(s) % 1024 == alpha_bucket) neighbour = s;
        }
      }
    }
    // Without a neighbour the lookups below would search for an empty name and prove nothing about
    // buckets.
    ASSERT_FALSE(neighbour.empty());
    EXPECT_EQ(rt::symbols::find(neighbour), rt::kFalse);
    EXPECT_EQ(rt::symbols::find_global(neighbour), nullptr);
    // A byte that is not valid UTF-8 is simply not found; the lookup does not fail on it.
    EXPECT_EQ(rt::symbols::find("\xff"), rt::kFalse);
  });
}

TEST(Linker, ProcedureNamesComeFromBlockHeadsThenGlobals) {
  fx::in_fresh_process([] {
    ASSERT_EQ(link_fixture(), std::nullopt);
    const Word body = label(fx::fixmod_labels[1]);
    // Label 5 belongs to the block head at label 4, whose name is false, so the head cannot supply
    // a name.
    const Word two_parameters = label(fx::fixmod_labels[5]);
    EXPECT_EQ(rt::symbols::procedure_name(body), "fixmod#");
    EXPECT_EQ(rt::symbols::procedure_name(two_parameters), std::nullopt);
    // Once a global holds the procedure, the global's name is used instead.
    fx::cell_beta.value = two_parameters;
    EXPECT_EQ(rt::symbols::procedure_name(two_parameters), "beta");
    // A value that is no procedure gives no name.
    EXPECT_EQ(rt::symbols::procedure_name(rt::fixnum(3)), std::nullopt);
  });
}

TEST(Linker, FixUpCompletesTheLabelTable) {
  fx::in_fresh_process([] {
    ASSERT_EQ(link_fixture(), std::nullopt);
    const auto& labels = fx::fixmod_labels;
    // The module's label pointer is the address of its first label's header plus the tag 1.
    EXPECT_EQ(fx::fixmod_lp.bits(), address(&labels[0].header) + 1);
    EXPECT_EQ(rt::label_at(fx::fixmod_lp, 5), label(labels[5]));
    EXPECT_EQ(fx::fixliba_lp, label(fx::fixliba_labels[0]));
    EXPECT_NE(fx::fixmod.flags & rt::kModuleFixedUp, 0u);

    // Each host function is asked once, in label order; positions follow its table.
    EXPECT_THAT(fx::calls().host_asks, ElementsAre("fixliba", "fixmod.1", "fixmod.2"));
    EXPECT_EQ(fx::fixliba_labels[1].host_label, 31u);
    // Labels 1 to 3 belong to one host function and 5 to 7 to the other. Labels 0 and 4 are left
    // out because they are block heads, whose host_label field holds a name instead.
    const std::uint64_t positions[] = {11, 12, 13, 21, 22, 23};
    const int non_heads[] = {1, 2, 3, 5, 6, 7};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(labels[non_heads[i]].host_label, positions[i]);

    // Block heads: name and information resolved.
    EXPECT_EQ(labels[0].host_label, ref(fx::record_fixmod_23_).bits());
    EXPECT_EQ(labels[0].info, rt::kFalse.bits());
    EXPECT_EQ(labels[4].host_label, rt::kFalse.bits());

    // Entry labels are their own procedures; frame descriptors stay or take the long form.
    EXPECT_EQ(labels[1].info, label(labels[1]).bits());
    EXPECT_EQ(labels[5].info, label(labels[5]).bits());
    // Label 2 keeps its descriptor in the one word. Labels 3, 6 and 7 get the addresses of words
    // 0, 3 and 5 of the long-form table.
    EXPECT_EQ(labels[2].info, rt::return_point_descriptor(1, 1, rt::live_slots(1, 1)));
    EXPECT_EQ(labels[3].info, address(&fx::fixmod_long_forms[0]));
    EXPECT_EQ(labels[6].info, address(&fx::fixmod_long_forms[3]));
    EXPECT_EQ(labels[7].info, address(&fx::fixmod_long_forms[5]));
    // Reading through frame_info_of shows that the resolved addresses lead to descriptors the
    // runtime can decode, not just to the expected places.
    EXPECT_EQ(rt::frame_info_of(label(labels[6])).size, 64u);
    EXPECT_EQ(rt::frame_info_of(label(labels[7])).kind, rt::FrameKind::kResume);
  });
}

TEST(Linker, FixUpResolvesStoredReferences) {
  fx::in_fresh_process([] {
    ASSERT_EQ(link_fixture(), std::nullopt);
    EXPECT_THAT(fx::fixmod_symbols,
                ElementsAre(ref(fx::record_fixmod_23_).bits(), ref(fx::record_alpha).bits()));
    // Before linking these entries are bare addresses; the fix-up adds the tag that fits each kind
    // of object.
    EXPECT_THAT(fx::fixmod_constants,
                ElementsAre(ref(fx::fixmod_vector).bits(), ref(fx::fixmod_supply).bits(),
                            ref(fx::fixmod_refs).bits(), ref(fx::fixmod_text).bits(),
                            ref(fx::fixmod_closure).bits()));
    EXPECT_EQ(fx::fixmod.descriptor_vector, ref(fx::fixmod_vector));
    // This element was stored as constant number 1, and entry 1 of the constant table is
    // fixmod_supply.
    EXPECT_EQ(fx::fixmod_vector[1], ref(fx::fixmod_supply).bits());
    EXPECT_EQ(fx::fixmod_vector[2], ref(fx::fixmod_text).bits());
    EXPECT_EQ(fx::fixmod_vector[3], rt::kEmptyList.bits());
    EXPECT_EQ(fx::fixmod_supply[1], ref(fx::record_alpha).bits());
    // Covers a pair, a label, a fixnum and the empty list in one vector: the first two are
    // resolved, the others are plain values.
    EXPECT_THAT(fx::fixmod_refs,
                ElementsAre(rt::permanent_vector_header(4), address(fx::fixmod_pairs) + 3,
                            label(fx::fixmod_labels[5]).bits(), rt::fixnum(7).bits(),
                            rt::kEmptyList.bits()));
    // The pair refers back to the vector that holds it, so the fix-up must cope with a cycle.
    EXPECT_EQ(fx::fixmod_pairs[1], ref(fx::fixmod_refs).bits());
    EXPECT_EQ(fx::fixmod_pairs[2], rt::kEmptyList.bits());
    // A string holds code points, not references.
    EXPECT_EQ(fx::fixmod_text[1], 0x0000004200000041u);
    // A permanent closure's entry label and closed variables are resolved like a vector's
    // elements: the collector never scans it, so it must refer to nothing that moves.
    EXPECT_THAT(fx::fixmod_closure,
                ElementsAre(fx::fixmod_closure[0], label(fx::fixmod_labels[5]).bits(),
                            ref(fx::fixmod_text).bits(), ref(fx::record_alpha).bits()));
    EXPECT_EQ(ref(fx::fixmod_closure).entry_label(), label(fx::fixmod_labels[5]));
  });
}

TEST(Linker, LinkingAgainChangesNothing) {
  fx::in_fresh_process([] {
    ASSERT_EQ(link_fixture(), std::nullopt);
    const std::vector<std::byte> linked = fx::snapshot();
    // A copy, not a reference, since linking again adds to the fixture's own record of calls.
    const fx::Calls before = fx::calls();

    EXPECT_EQ(link_fixture(), std::nullopt);
    // The module is also handed to the fix-up directly. Resolving it twice would take finished
    // references for stored ones.
    EXPECT_EQ(rt::linker::fix_up(fx::fixmod), std::nullopt);
    EXPECT_EQ(fx::snapshot(), linked);
    // Only the program's own link function is called again; no row is.
    EXPECT_EQ(fx::calls().links.size(), before.links.size() + 1);
    EXPECT_EQ(fx::calls().host_asks, before.host_asks);
    EXPECT_EQ(fx::calls().setups, before.setups);
    EXPECT_EQ(rt::linker::modules().size(), 2u);
    // The fourth cell is still fixmod#, so the second run has not linked the globals in anew.
    EXPECT_EQ(rt::symbols::first_global()->next->next->next, &fx::cell_fixmod_23_);
  });
}

// Has the shape of a link function but gives null, which is different from answering that there is
// nothing to link.
void* returns_nothing(rt::GlobalState* /*state*/) {
  return nullptr;
}

TEST(Linker, AFailedWalkGoesOnWhereItStopped) {
  fx::in_fresh_process([] {
    void* const none_link = fx::fixlib_rows[1].link;
    fx::fixlib_rows[1].link = reinterpret_cast<void*>(&returns_nothing);
    // Rows are counted from 1 in the message, so index 1 is reported as row 2.
    EXPECT_EQ(link_fixture(),
              "link descriptor \"fixlib_\", row 2: the link function returned no descriptor");
    EXPECT_EQ(fx::fixlib_rows[0].link, &fx::fixliba);

    // Row 1 holds its descriptor now: it is not called again.
    fx::fixlib_rows[1].link = none_link;
    ASSERT_EQ(link_fixture(), std::nullopt);
    // The first run stops inside fixlib_, so the program's row 0 still holds its link function and
    // fixlib_ is called again. Only then do the remaining rows, none and fixmod, get their turn.
    EXPECT_THAT(fx::calls().links, ElementsAre("fixprog_", "fixlib_", "fixliba", "fixprog_",
                                               "fixlib_", "none", "fixmod"));
    EXPECT_EQ(rt::linker::modules().size(), 2u);
  });
}

// One way to spoil the fixture. The damage is done in the case's own process, so the cases do not
// add up.
struct Refusal {
  const char* case_name;
  std::function<void()> damage;
  const char* reason;
};

TEST(Linker, RefusesABadModuleBeforeWritingAnyOfIt) {
  // Static, so the lambda below can use it without a capture. The good name comes first, which
  // means a linker that wrote while checking would already have stored a symbol.
  static const char* const kBadNames[] = {"fixmod#", "\xff", nullptr};
  const Refusal cases[] = {
      {"older", [] { fx::fixmod.version -= 1; }, "built for an older runtime"},
      {"newer", [] { fx::fixmod.version += 1; }, "built for a newer runtime"},
      {"check 1 bit 0", [] { fx::fixmod.check[0] ^= 1u; }, "incompatible record layout"},
      {"check 2 bit 31", [] { fx::fixmod.check[1] ^= 1u << 31; }, "incompatible record layout"},
      {"check 3 bit 7", [] { fx::fixmod.check[2] ^= 1u << 7; }, "incompatible record layout"},
      {"check 4 bit 12", [] { fx::fixmod.check[3] ^= 1u << 12; }, "incompatible record layout"},
      {"label out of range",
       [] { fx::fixmod_refs[4] = rt::stored_constant(fx::kFixmodConstants + fx::kFixmodLabels); },
       "out of range"},
      {"pair out of range", [] { fx::fixmod_refs[4] = rt::stored_pair(1); }, "out of range"},
      {"closure's label out of range",
       [] {
         // Stored numbers count the constants first and the labels after them, so this sum is the
         // first number past the end.
         fx::fixmod_closure[1] = rt::stored_constant(fx::kFixmodConstants + fx::kFixmodLabels);
       },
       "out of range"},
      {"constant of no known kind",
       [] {
         // Keeps the size of four words and changes only the subtype. The vector is entry 2 of the
         // constant table, hence constant 2 in the message.
         fx::fixmod_refs[0] = rt::make_header(rt::HeadTag::kPermanent, static_cast<rt::Subtype>(5),
                                              4 * sizeof(Word));
       },
       "constant 2 has the unknown subtype 5"},
      {"host-label table too short", [] { fx::fixmod_labels[3].host = fx::fixmod_labels[5].host; },
       "ends too early"},
      {"long-form table too short", [] { fx::fixmod.long_form_words -= 1; },
       "beyond the long-form table"},
      {"symbol name not UTF-8", [] { fx::fixmod.symbol_names = kBadNames; }, "not UTF-8"},
      {"first label not a block head", [] { fx::fixmod_labels[0] = fx::fixmod_labels[1]; },
       "label 0 is no block head"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.case_name);
    fx::in_fresh_process([&c] {
      // The damage has to come before the link, which reads the tables just once per module.
      c.damage();
      const auto labels_before = fx::snapshot();
      const std::optional<std::string> refused = link_fixture();
      ASSERT_TRUE(refused.has_value());
      EXPECT_THAT(*refused, HasSubstr("cannot link module \"fixmod\": "));
      EXPECT_THAT(*refused, HasSubstr(c.reason));
      // From here on, each check looks at something a completed fix-up changes and expects its
      // stored form: no flag, no label pointer, a bare address, a numbered constant.
      EXPECT_EQ(fx::fixmod.flags & rt::kModuleFixedUp, 0u);
      EXPECT_EQ(fx::fixmod_lp, Word{});
      EXPECT_EQ(fx::fixmod_labels[1].info, 0u);
      EXPECT_EQ(fx::fixmod_constants[0], address(fx::fixmod_vector));
      EXPECT_EQ(fx::fixmod_vector[1], rt::stored_constant(1));
      // No module is registered and no setup hook runs while one is refused.
      EXPECT_TRUE(rt::linker::modules().empty());
      EXPECT_TRUE(fx::calls().setups.empty());
    });
  }
}

TEST(Linker, FailedSetupHookStopsLinkingUntilItSucceeds) {
  fx::in_fresh_process([] {
    fx::fixmod_setup_result = 3;
    EXPECT_EQ(link_fixture(), "cannot link module \"fixmod\": the setup hook failed with 3");
    // Only fixliba counts as registered; a module whose hook failed does not.
    EXPECT_EQ(rt::linker::modules().size(), 1u);

    fx::fixmod_setup_result = 0;
    EXPECT_EQ(link_fixture(), std::nullopt);
    // The retry runs the failed hook again but not the one that had succeeded.
    EXPECT_THAT(fx::calls().setups, ElementsAre("fixliba", "fixmod", "fixmod"));
    EXPECT_EQ(rt::linker::modules().size(), 2u);
  });
}

TEST(Linker, SymbolNamesFindOrMakeSymbols) {
  fx::in_fresh_process([] {
    // Replaces the module's symbols with names ended by a null: one that the program already has
    // and one that is new.
    static const char* const kNames[] = {"fixmod#", "gamma", nullptr};
    fx::fixmod.symbol_names = kNames;
    ASSERT_EQ(link_fixture(), std::nullopt);
    EXPECT_EQ(fx::fixmod_symbols[0], ref(fx::record_fixmod_23_).bits());
    const Word gamma = rt::symbols::find("gamma");
    // The lookup gives false when nothing is found, so this must hold before the header is read.
    ASSERT_TRUE(gamma.has_subtype(rt::Subtype::kSymbol));
    EXPECT_EQ(gamma.header(), rt::kSymbolHeader);
    EXPECT_EQ(fx::fixmod_symbols[1], gamma.bits());
    EXPECT_EQ(fx::fixmod_supply[1], gamma.bits());
    EXPECT_EQ(rt::symbols::symbol_name(gamma), "gamma");
    // Making a symbol from a name does not make a global for it.
    EXPECT_EQ(rt::symbols::find_global("gamma"), nullptr);
  });
}

}  // namespace
