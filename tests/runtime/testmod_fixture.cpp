/*
 * Lays out by hand a small program of two modules, fixliba and fixmod, as static tables in the
 * stored form that the linker takes. The tables refer to one another by index, so the order of
 * constants, labels and symbols is part of the data. Link functions, setup hooks and host
 * functions note their calls in the shared record behind calls(), and two globals let a test
 * change how fixmod behaves. Linking works on these same objects, so snapshot() can show what
 * changed, and in_fresh_process() keeps the changes in a child process.
 */
#include "testmod_fixture.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "child_process.h"
#include "library/library.h"
#include "rt/frame.h"
#include "rt/host.h"
#include "rt/module_data.h"

namespace fixprog {

namespace {

using rt::fixnum;
using rt::FrameKind;
using rt::long_frame_descriptor;
using rt::Word;
using namespace rt::module_data;

std::uint64_t bits(Word w) {
  return w.bits();
}

// Every entry label of the fixture returns the void object to R0.
void return_void(rt::ProcessorState* ps) {
  rt::Registers r = rt::Registers::load(ps);
  r.r1 = rt::kVoid;
  rt::leave_to(ps, r, r.r0);
}

// Declared ahead because the label tables need these addresses, while the definitions need the
// host tables that stand among that data.
void host_fixliba(rt::ProcessorState* ps);
void host_fixmod_1(rt::ProcessorState* ps);
void host_fixmod_2(rt::ProcessorState* ps);

// A link function that notes its call by the descriptor's name and gives the descriptor.
template <auto& descriptor>
void* noted_link(rt::GlobalState* /*state*/) {
  // The descriptor is a template argument, so each one gets a plain function of its own that fits
  // a linker row. The name is read at the call, before anything is linked.
  calls().links.emplace_back(descriptor.name);
  return &descriptor;
}
void* link_fixmod(rt::GlobalState* state);
std::uint64_t setup_fixliba();
std::uint64_t setup_fixmod();

alignas(8) constinit auto name_libx = rt::make_permanent_string("libx");
alignas(8) constinit auto name_alpha = rt::make_permanent_string("alpha");
alignas(8) constinit auto name_beta = rt::make_permanent_string("beta");
alignas(8) constinit auto name_fixmod_23_ = rt::make_permanent_string("fixmod#");

// With its head, a block of fixmod takes four rows of the label table, so the second block's head
// is row 4 and its entry label is 5, the number used in the stored labels below.
constexpr std::uint64_t kFixmodBlockLabels = 3;
constexpr std::uint64_t kPairHeader =
    rt::make_header(rt::HeadTag::kPermanent, rt::Subtype::kPair, 16);
// A stored fourth word that asks for the long form: no live bits.
constexpr std::uint64_t kLongReturnPoint = static_cast<std::uint64_t>(FrameKind::kReturnPoint);
constexpr std::uint64_t kLongResume = static_cast<std::uint64_t>(FrameKind::kResume);

}  // namespace

// What setup_fixmod returns. Any value but 0 makes the start fail: 9 gives "the setup hook failed
// with 9". Set it before linking.
std::uint64_t fixmod_setup_result = 0;
// Null means nothing extra runs; otherwise host_fixmod_1 calls it just before returning void.
void (*before_fixmod_body_returns)() = nullptr;

// The record is built on first use, so it does not depend on the order in which files are
// initialized. Nothing here empties it: calls add up for the life of the process.
Calls& calls() {
  static Calls c;
  return c;
}

// ---- cells and symbol records -----------------------------------------------------------------

alignas(8) rt::GlobalCell cell_libx = unbound_cell("libx");
alignas(8) rt::GlobalCell cell_alpha = unbound_cell("alpha");
alignas(8) rt::GlobalCell cell_beta = unbound_cell("beta");
alignas(8) rt::GlobalCell cell_fixmod_23_ = unbound_cell("fixmod#");

// Two separate lists: libx alone for the library, and alpha, beta, fixmod# chained through the
// last argument for the program. A descriptor names only the head of its list.
alignas(8) rt::SymbolRecord record_libx = symbol_record(&name_libx, &cell_libx);
alignas(8) rt::SymbolRecord record_alpha = symbol_record(&name_alpha, &cell_alpha, &record_beta);
alignas(8) rt::SymbolRecord record_beta = symbol_record(&name_beta, &cell_beta, &record_fixmod_23_);
alignas(8) rt::SymbolRecord record_fixmod_23_ = symbol_record(&name_fixmod_23_, &cell_fixmod_23_);

// ---- link descriptors -------------------------------------------------------------------------

alignas(8) rt::LinkerRow program_rows[3] = {
    linker_row(&noted_link<fixlib_descriptor>, fixnum(1)),
    linker_row(&link_fixmod, rt::kFalse),
    kLinkerTableEnd,
};
// The second row's link function is called and noted like any other, under the name "none", but it
// yields no module.
alignas(8) rt::LinkerRow fixlib_rows[3] = {
    linker_row(&noted_link<fixliba>, fixnum(1)),
    linker_row(&noted_link<no_descriptor>, fixnum(1)),
    kLinkerTableEnd,
};
alignas(8) rt::LinkDescriptor program_descriptor = link_descriptor("fixprog_", &record_alpha,
                                                                   program_rows);
// The same program as it is started: the runtime library in the first row.
alignas(8) rt::LinkerRow runnable_rows[4] = {
    linker_row(&___LNK_rtlib, fixnum(1)),
    linker_row(&noted_link<fixlib_descriptor>, fixnum(1)),
    linker_row(&link_fixmod, rt::kFalse),
    kLinkerTableEnd,
};
alignas(8) rt::LinkDescriptor runnable_descriptor = link_descriptor("fixprog_", &record_alpha,
                                                                    runnable_rows);
// The program's rows lead to this link descriptor rather than to a module, so linking has to go
// down a further level to reach fixliba.
alignas(8) rt::LinkDescriptor fixlib_descriptor = link_descriptor("fixlib_", &record_libx,
                                                                  fixlib_rows);
alignas(8) rt::LinkDescriptor no_descriptor = {.version = rt::kNoDescriptor,
                                               .kind = rt::kKindLink,
                                               .name = "none",
                                               .symbol_list = nullptr,
                                               .keyword_list = nullptr,
                                               .linker_table = nullptr};

// ---- module fixliba: one block, one entry label -----------------------------------------------

constexpr std::uint32_t kFixlibaConstants = 2;
// An index into fixliba_constants, where entry 1 is the empty vector. Both the supply and the
// requirement use it.
constexpr std::int32_t kFixlibaEmpty = 1;  // it supplies nothing and requires nothing
alignas(8) PermanentVector<rt::kDescriptorVectorLength> fixliba_vector =
    descriptor_vector(rt::stored_constant(kFixlibaEmpty), rt::stored_constant(kFixlibaEmpty),
                      fixnum(0), stored_label(1, kFixlibaConstants));
alignas(8) PermanentVector<0> fixliba_empty;
alignas(8) std::uint64_t fixliba_constants[kFixlibaConstants] = {address_of(&fixliba_vector),
                                                                 address_of(&fixliba_empty)};
// A zero, one number for each label of the block, and a closing zero. No number occurs in two of
// the host tables, so an answer shows which block gave it.
alignas(8) const std::uint64_t fixliba_host_table[3] = {0, 31, 0};
alignas(8) rt::LabelEntry fixliba_labels[2] = {
    block_head(bits(rt::kFalse), 1),
    entry_label(&host_fixliba, 0),
};
// Empty until the module is linked; label addresses are reckoned from it afterwards.
alignas(8) Word fixliba_lp = Word{};

alignas(8) rt::ModuleDescriptor fixliba = module_descriptor({
    .name = "fixliba",
    .label_pointer = &fixliba_lp,
    .label_table = fixliba_labels,
    .sub_table = fixliba_constants,
    .setup_hook = &setup_fixliba,
});

// ---- module fixmod ----------------------------------------------------------------------------

alignas(8) std::uint64_t fixmod_vector[7] = {
    rt::permanent_vector_header(6),
    rt::stored_constant(1),  // the supply vector
    rt::stored_constant(3),  // anything: the module requires nothing the fixture checks
    bits(rt::kEmptyList),
    bits(fixnum(1)),
    stored_label(1, kFixmodConstants),  // the module body
    bits(rt::kFalse),
};
// Symbol 1 is alpha, by the order in which link_fixmod fills the symbol table.
alignas(8) std::uint64_t fixmod_supply[2] = {rt::permanent_vector_header(1), rt::stored_symbol(1)};
// Mixes stored references (pair 0, label 5) with immediate values that must come through linking
// unchanged (7, the empty list).
alignas(8) std::uint64_t fixmod_refs[5] = {rt::permanent_vector_header(4), rt::stored_pair(0),
                                           stored_label(5, kFixmodConstants), bits(fixnum(7)),
                                           bits(rt::kEmptyList)};
// "AB": its one body word, 0x0000004200000041, has the low bits of a stored reference.
alignas(8) std::uint64_t fixmod_text[2] = {rt::permanent_string_header(2), 0x0000004200000041};
// A permanent closure: the entry label of fixmod's second block, closing over the string and the
// symbol alpha.
alignas(8) std::uint64_t fixmod_closure[4] = {
    rt::make_header(rt::HeadTag::kPermanent, rt::Subtype::kProcedure, 3 * sizeof(Word)),
    stored_label(5, kFixmodConstants), rt::stored_constant(3), rt::stored_symbol(1)};
// The position is the number that stored_constant takes: 0 the descriptor vector, 1 the supply, 2
// the references, 3 the string, 4 the closure. Moving an entry means changing each use of its
// number.
alignas(8) std::uint64_t fixmod_constants[kFixmodConstants] = {
    address_of(fixmod_vector), address_of(fixmod_supply), address_of(fixmod_refs),
    address_of(fixmod_text), address_of(fixmod_closure)};
// Constant 2 is fixmod_refs, whose first element is this pair, so the two form a cycle. Code that
// follows references here must not count on reaching an end.
alignas(8) std::uint64_t fixmod_pairs[3] = {kPairHeader, rt::stored_constant(2),
                                            bits(rt::kEmptyList)};
// Zero until link_fixmod stores the record addresses.
alignas(8) std::uint64_t fixmod_symbols[2] = {0, 0};
// Each long descriptor's first word, then its live bitmap.
constexpr std::uint64_t kResume60 = long_frame_descriptor(FrameKind::kResume, 60, 1);
// A return point's count is its whole frame, while a resume frame has six slots more than its
// count: 60 makes 66, which needs a second bitmap word, and 64 here just fits in one.
constexpr std::uint64_t kReturn64 = long_frame_descriptor(FrameKind::kReturnPoint, 64, 1);
// Four slots and the six extra make ten; the bitmap 0x3F1 sets bits 0 and 4 to 9.
constexpr std::uint64_t kResume4 = long_frame_descriptor(FrameKind::kResume, 4, 1);
// The forms stand in the order of the labels that ask for them: label 3 (resume), label 6 (return
// point), label 7 (resume). The kinds must match in that order.
alignas(8) std::uint64_t fixmod_long_forms[kLongFormWords] = {
    kResume60, 0x1,   0x0,  // 66 slots: two bitmap words
    kReturn64, 0x1,         // 64 slots: one
    kResume4,  0x3F1,       // 10 slots: one
};
alignas(8) const std::uint64_t fixmod_host1_table[5] = {0, 11, 12, 13, 0};
alignas(8) const std::uint64_t fixmod_host2_table[5] = {0, 21, 22, 23, 0};

// A label's number is its row here, heads included. Label 2 is the one return label whose frame
// descriptor fits in the row itself; 3, 6 and 7 use the long forms.
alignas(8) rt::LabelEntry fixmod_labels[kFixmodLabels] = {
    block_head(rt::stored_symbol(0), kFixmodBlockLabels),
    entry_label(&host_fixmod_1, 0),
    return_label(&host_fixmod_1, rt::return_point_descriptor(1, 1, rt::live_slots(1, 1))),
    return_label(&host_fixmod_1, kLongResume),
    block_head(bits(rt::kFalse), kFixmodBlockLabels),
    entry_label(&host_fixmod_2, 2),
    return_label(&host_fixmod_2, kLongReturnPoint),
    return_label(&host_fixmod_2, kLongResume),
};
alignas(8) Word fixmod_lp = Word{};

alignas(8) rt::ModuleDescriptor fixmod = module_descriptor({
    .name = "fixmod",
    .symbol_table = fixmod_symbols,
    .label_pointer = &fixmod_lp,
    .label_table = fixmod_labels,
    .long_form_table = fixmod_long_forms,
    .pair_table = fixmod_pairs,
    .sub_table = fixmod_constants,
    .setup_hook = &setup_fixmod,
    .script_line = "fixmod script",
});

// ---- code -------------------------------------------------------------------------------------

namespace {

// Host functions are entered for two reasons: to be asked for their label table, or to run a
// label. A question is noted and answered without running anything; only the other case returns
// void.
void answer_or_return(rt::ProcessorState* ps, const char* name, const std::uint64_t* table) {
  if (rt::asks_host_label_table(ps)) {
    calls().host_asks.emplace_back(name);
    rt::answer_host_label_table(ps, table);
    return;
  }
  return_void(ps);
}

void host_fixliba(rt::ProcessorState* ps) {
  answer_or_return(ps, "fixliba", fixliba_host_table);
}
void host_fixmod_1(rt::ProcessorState* ps) {
  // The question is tested here too, so that the test's function does not run while the linker is
  // merely asking for the table.
  if (!rt::asks_host_label_table(ps) && before_fixmod_body_returns != nullptr) {
    before_fixmod_body_returns();
  }
  answer_or_return(ps, "fixmod.1", fixmod_host1_table);
}
void host_fixmod_2(rt::ProcessorState* ps) {
  answer_or_return(ps, "fixmod.2", fixmod_host2_table);
}

void* link_fixmod(rt::GlobalState* state) {
  // Filled before the descriptor is handed out, as the stored symbols index this table. Each call
  // writes both addresses afresh.
  fixmod_symbols[0] = address_of(&record_fixmod_23_);
  fixmod_symbols[1] = address_of(&record_alpha);
  return noted_link<fixmod>(state);
}

std::uint64_t setup_fixliba() {
  calls().setups.emplace_back("fixliba");
  return 0;
}
std::uint64_t setup_fixmod() {
  // Noted before the result is given, so a setup made to fail still shows in the record.
  calls().setups.emplace_back("fixmod");
  return fixmod_setup_result;
}

// An array binds by reference and keeps its full type, so sizeof(T) covers the whole table and not
// a pointer.
template <typename T>
void append_bytes(std::vector<std::byte>& out, const T& object) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &object, sizeof(T));
}

}  // namespace

void* link_program(rt::GlobalState* state) {
  return noted_link<program_descriptor>(state);
}

// Differs from link_program in its rows only: the runtime library comes first, which rt::start
// needs to run the program.
void* link_runnable_program(rt::GlobalState* state) {
  return noted_link<runnable_descriptor>(state);
}

// Two snapshots compare byte for byte because the order is fixed. A new table that linking may
// alter has to be added here, or its changes go unseen; runnable_rows, the link descriptors and
// the name strings are not covered.
std::vector<std::byte> snapshot() {
  std::vector<std::byte> out;
  append_bytes(out, program_rows);
  append_bytes(out, fixlib_rows);
  append_bytes(out, fixliba);
  append_bytes(out, fixliba_labels);
  append_bytes(out, fixliba_lp);
  append_bytes(out, fixliba_constants);
  append_bytes(out, fixliba_vector);
  append_bytes(out, fixmod);
  append_bytes(out, fixmod_labels);
  append_bytes(out, fixmod_lp);
  append_bytes(out, fixmod_symbols);
  append_bytes(out, fixmod_constants);
  append_bytes(out, fixmod_pairs);
  append_bytes(out, fixmod_long_forms);
  append_bytes(out, fixmod_vector);
  append_bytes(out, fixmod_supply);
  append_bytes(out, fixmod_refs);
  append_bytes(out, fixmod_text);
  append_bytes(out, fixmod_closure);
  for (const rt::GlobalCell* cell : {&cell_libx, &cell_alpha, &cell_beta, &cell_fixmod_23_}) {
    append_bytes(out, *cell);
  }
  for (const rt::SymbolRecord* rec :
       {&record_libx, &record_alpha, &record_beta, &record_fixmod_23_}) {
    append_bytes(out, *rec);
  }
  return out;
}

void in_fresh_process(const std::function<void()>& body) {
  // Failures recorded in the child do not reach the parent's test, so they are turned into exit
  // status 1. A failed ASSERT leaves only `body`, and the check after it still runs.
  const test_support::ChildResult r = test_support::run_in_child([&] {
    body();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.status, 0) << "the child process failed (" << r << "); its stdout:\n" << r.out;
}

bool limit_address_space(std::size_t more_bytes) {
  // The first number in statm is the process's total size in pages. A failed read leaves 0, which
  // is taken as failure below.
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit limit{};
  if (pages == 0 || getrlimit(RLIMIT_AS, &limit) != 0) return false;
  // Only the soft limit changes. With 10000 pages of 4096 bytes in use and 655360 more allowed, it
  // becomes 41615360 bytes. It holds for the rest of the process, so call this in a child.
  limit.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + more_bytes;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace fixprog
