#include "testmod_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "library.h"
#include "rt/frame.h"
#include "rt/host.h"

namespace fixture {

namespace {

using rt::fixnum;
using rt::Word;

std::uint64_t bits(Word w) {
  return w.bits();
}
template <typename T>
std::uint64_t address(T* p) {
  return reinterpret_cast<std::uint64_t>(p);
}

// Every entry label of the fixture returns the void object to R0.
void return_void(rt::ProcessorState* ps) {
  rt::Registers r = rt::Registers::load(ps);
  r.r1 = rt::kVoid;
  rt::leave_to(ps, r, r.r0);
}

void host_fixliba(rt::ProcessorState* ps);
void host_fixmod_1(rt::ProcessorState* ps);
void host_fixmod_2(rt::ProcessorState* ps);

void* link_fixlib(rt::GlobalState* /*state*/);
void* link_fixliba(rt::GlobalState* /*state*/);
void* link_none(rt::GlobalState* /*state*/);
void* link_fixmod(rt::GlobalState* /*state*/);
std::uint64_t setup_fixliba();
std::uint64_t setup_fixmod();

alignas(8) constinit auto name_libx = rt::make_permanent_string("libx");
alignas(8) constinit auto name_alpha = rt::make_permanent_string("alpha");
alignas(8) constinit auto name_beta = rt::make_permanent_string("beta");
alignas(8) constinit auto name_fixmod_23_ = rt::make_permanent_string("fixmod#");

constexpr rt::GlobalCell unbound_cell(std::string_view name) {
  return {.value = rt::kUnbound, .primitive = rt::name_hash(name), .next = nullptr};
}

constexpr std::uint64_t kBlockHead1 = rt::permanent_vector_header(3);
constexpr std::uint64_t kPairHeader =
    rt::make_header(rt::HeadTag::kPermanent, rt::Subtype::kPair, 16);
// A stored fourth word that asks for the long form: no live bits.
constexpr std::uint64_t kLongReturnPoint = static_cast<std::uint64_t>(rt::FrameKind::kReturnPoint);
constexpr std::uint64_t kLongResume = static_cast<std::uint64_t>(rt::FrameKind::kResume);
constexpr std::uint64_t long_form_head(rt::FrameKind kind, std::uint64_t size) {
  return static_cast<std::uint64_t>(kind) | (size << 2);
}
constexpr std::uint64_t stored_label(std::int32_t k) {
  return rt::stored_constant(static_cast<std::int32_t>(kFixmodConstants) + k);
}
constexpr std::uint64_t stored_pair(std::int32_t k) {
  return (static_cast<std::uint64_t>(k) << 2) | 3;
}

}  // namespace

std::uint64_t fixmod_setup_result = 0;

Calls& calls() {
  static Calls c;
  return c;
}

// ---- cells and symbol records -----------------------------------------------------------------

alignas(8) rt::GlobalCell cell_libx = unbound_cell("libx");
alignas(8) rt::GlobalCell cell_alpha = unbound_cell("alpha");
alignas(8) rt::GlobalCell cell_beta = unbound_cell("beta");
alignas(8) rt::GlobalCell cell_fixmod_23_ = unbound_cell("fixmod#");

alignas(8) rt::SymbolRecord record_libx = {.first = 0,
                                           .name = reinterpret_cast<std::uint64_t>(&name_libx),
                                           .hash = Word{},
                                           .chain = Word{},
                                           .cell = &cell_libx};
alignas(8) rt::SymbolRecord record_alpha = {.first = reinterpret_cast<std::uint64_t>(&record_beta),
                                            .name = reinterpret_cast<std::uint64_t>(&name_alpha),
                                            .hash = Word{},
                                            .chain = Word{},
                                            .cell = &cell_alpha};
alignas(8) rt::SymbolRecord record_beta = {
    .first = reinterpret_cast<std::uint64_t>(&record_fixmod_23_),
    .name = reinterpret_cast<std::uint64_t>(&name_beta),
    .hash = Word{},
    .chain = Word{},
    .cell = &cell_beta};
alignas(8) rt::SymbolRecord record_fixmod_23_ = {
    .first = 0,
    .name = reinterpret_cast<std::uint64_t>(&name_fixmod_23_),
    .hash = Word{},
    .chain = Word{},
    .cell = &cell_fixmod_23_};

// ---- link descriptors -------------------------------------------------------------------------

alignas(8) rt::LinkerRow program_rows[3] = {
    {.link = reinterpret_cast<void*>(&link_fixlib), .flags = fixnum(1)},
    {.link = reinterpret_cast<void*>(&link_fixmod), .flags = rt::kFalse},
    {.link = nullptr, .flags = Word{}},
};
alignas(8) rt::LinkerRow fixlib_rows[3] = {
    {.link = reinterpret_cast<void*>(&link_fixliba), .flags = fixnum(1)},
    {.link = reinterpret_cast<void*>(&link_none), .flags = fixnum(1)},
    {.link = nullptr, .flags = Word{}},
};
alignas(8) rt::LinkDescriptor program_descriptor = {.version = rt::kRuntimeVersion,
                                                    .kind = rt::kKindLink,
                                                    .name = "fixprog_",
                                                    .symbol_list = &record_alpha,
                                                    .keyword_list = nullptr,
                                                    .linker_table = program_rows};
// The same program as it is started: the runtime library in the first row.
alignas(8) rt::LinkerRow runnable_rows[4] = {
    {.link = reinterpret_cast<void*>(&___LNK_rtlib), .flags = fixnum(1)},
    {.link = reinterpret_cast<void*>(&link_fixlib), .flags = fixnum(1)},
    {.link = reinterpret_cast<void*>(&link_fixmod), .flags = rt::kFalse},
    {.link = nullptr, .flags = Word{}},
};
alignas(8) rt::LinkDescriptor runnable_descriptor = {.version = rt::kRuntimeVersion,
                                                     .kind = rt::kKindLink,
                                                     .name = "fixprog_",
                                                     .symbol_list = &record_alpha,
                                                     .keyword_list = nullptr,
                                                     .linker_table = runnable_rows};
alignas(8) rt::LinkDescriptor fixlib_descriptor = {.version = rt::kRuntimeVersion,
                                                   .kind = rt::kKindLink,
                                                   .name = "fixlib_",
                                                   .symbol_list = &record_libx,
                                                   .keyword_list = nullptr,
                                                   .linker_table = fixlib_rows};
alignas(8) rt::LinkDescriptor no_descriptor = {.version = rt::kNoDescriptor,
                                               .kind = rt::kKindLink,
                                               .name = "none",
                                               .symbol_list = nullptr,
                                               .keyword_list = nullptr,
                                               .linker_table = nullptr};

// ---- module fixliba: one block, one entry label -----------------------------------------------

constexpr std::uint32_t kFixlibaConstants = 2;
alignas(8) std::uint64_t fixliba_vector[7] = {
    rt::permanent_vector_header(6),
    rt::stored_constant(1),
    rt::stored_constant(1),
    bits(rt::kEmptyList),
    bits(fixnum(0)),
    rt::stored_constant(kFixlibaConstants + 1),
    bits(rt::kFalse),
};
alignas(8) std::uint64_t fixliba_empty[1] = {rt::permanent_vector_header(0)};
alignas(8) std::uint64_t fixliba_constants[kFixlibaConstants] = {address(fixliba_vector),
                                                                 address(fixliba_empty)};
alignas(8) const std::uint64_t fixliba_host_table[3] = {0, 31, 0};
alignas(8) rt::LabelEntry fixliba_labels[2] = {
    {.host_label = bits(rt::kFalse),
     .host = nullptr,
     .header = rt::permanent_vector_header(1),
     .info = bits(rt::kFalse)},
    {.host_label = 0, .host = &host_fixliba, .header = rt::entry_label_header(0), .info = 0},
};
alignas(8) Word fixliba_lp = Word{};

alignas(8) rt::ModuleDescriptor fixliba = {
    .version = rt::kRuntimeVersion,
    .kind = rt::kKindModule,
    .check = {rt::kModuleLayoutChecks[0], rt::kModuleLayoutChecks[1], rt::kModuleLayoutChecks[2],
              rt::kModuleLayoutChecks[3]},
    .name = "fixliba",
    .flags = rt::kModuleFetchHostLabels,
    .zero0 = 0,
    .global_table = nullptr,
    .global_count = 0,
    .supplied_count = 0,
    .global_names = nullptr,
    .symbol_table = nullptr,
    .symbol_count = 0,
    .zero1 = 0,
    .symbol_names = nullptr,
    .keyword_table = nullptr,
    .keyword_count = 0,
    .zero2 = 0,
    .keyword_names = nullptr,
    .label_pointer = &fixliba_lp,
    .label_table = fixliba_labels,
    .label_count = 2,
    .zero3 = 0,
    .long_form_table = nullptr,
    .long_form_words = 0,
    .zero4 = 0,
    .pair_table = nullptr,
    .pair_count = 0,
    .zero5 = 0,
    .sub_table = fixliba_constants,
    .sub_count = kFixlibaConstants,
    .zero6 = 0,
    .setup_hook = &setup_fixliba,
    .init_hook = nullptr,
    .script_line = nullptr,
    .reserved = 0,
    .descriptor_vector = Word::from_bits(rt::stored_constant(0)),
};

// ---- module fixmod ----------------------------------------------------------------------------

alignas(8) std::uint64_t fixmod_vector[7] = {
    rt::permanent_vector_header(6),
    rt::stored_constant(1),  // the supply vector
    rt::stored_constant(3),  // anything: the module requires nothing the fixture checks
    bits(rt::kEmptyList),
    bits(fixnum(1)),
    stored_label(1),  // the module body
    bits(rt::kFalse),
};
alignas(8) std::uint64_t fixmod_supply[2] = {rt::permanent_vector_header(1), rt::stored_symbol(1)};
alignas(8) std::uint64_t fixmod_refs[5] = {rt::permanent_vector_header(4), stored_pair(0),
                                           stored_label(5), bits(fixnum(7)), bits(rt::kEmptyList)};
// "AB": its one body word, 0x0000004200000041, has the low bits of a stored reference.
alignas(8) std::uint64_t fixmod_text[2] = {rt::permanent_string_header(2), 0x0000004200000041};
alignas(8) std::uint64_t fixmod_constants[kFixmodConstants] = {
    address(fixmod_vector), address(fixmod_supply), address(fixmod_refs), address(fixmod_text)};
alignas(8) std::uint64_t fixmod_pairs[3] = {kPairHeader, rt::stored_constant(2),
                                            bits(rt::kEmptyList)};
alignas(8) std::uint64_t fixmod_symbols[2] = {0, 0};
alignas(8) std::uint64_t fixmod_long_forms[kLongFormWords] = {
    long_form_head(rt::FrameKind::kResume, 60),      0x1,   0x0,  // 66 slots: two bitmap words
    long_form_head(rt::FrameKind::kReturnPoint, 64), 0x1,         // 64 slots: one
    long_form_head(rt::FrameKind::kResume, 4),       0x3F1,       // 10 slots: one
};
alignas(8) const std::uint64_t fixmod_host1_table[5] = {0, 11, 12, 13, 0};
alignas(8) const std::uint64_t fixmod_host2_table[5] = {0, 21, 22, 23, 0};

alignas(8) rt::LabelEntry fixmod_labels[kFixmodLabels] = {
    {.host_label = rt::stored_symbol(0),
     .host = nullptr,
     .header = kBlockHead1,
     .info = bits(rt::kFalse)},
    {.host_label = 0, .host = &host_fixmod_1, .header = rt::entry_label_header(0), .info = 0},
    {.host_label = 0,
     .host = &host_fixmod_1,
     .header = rt::kReturnLabelHeader,
     .info = rt::return_point_descriptor(1, 1, rt::live_slots(1, 1))},
    {.host_label = 0,
     .host = &host_fixmod_1,
     .header = rt::kReturnLabelHeader,
     .info = kLongResume},
    {.host_label = bits(rt::kFalse),
     .host = nullptr,
     .header = kBlockHead1,
     .info = bits(rt::kFalse)},
    {.host_label = 0, .host = &host_fixmod_2, .header = rt::entry_label_header(2), .info = 0},
    {.host_label = 0,
     .host = &host_fixmod_2,
     .header = rt::kReturnLabelHeader,
     .info = kLongReturnPoint},
    {.host_label = 0,
     .host = &host_fixmod_2,
     .header = rt::kReturnLabelHeader,
     .info = kLongResume},
};
alignas(8) Word fixmod_lp = Word{};

alignas(8) rt::ModuleDescriptor fixmod = {
    .version = rt::kRuntimeVersion,
    .kind = rt::kKindModule,
    .check = {rt::kModuleLayoutChecks[0], rt::kModuleLayoutChecks[1], rt::kModuleLayoutChecks[2],
              rt::kModuleLayoutChecks[3]},
    .name = "fixmod",
    .flags = rt::kModuleFetchHostLabels,
    .zero0 = 0,
    .global_table = nullptr,
    .global_count = 0,
    .supplied_count = 0,
    .global_names = nullptr,
    .symbol_table = fixmod_symbols,
    .symbol_count = 2,
    .zero1 = 0,
    .symbol_names = nullptr,
    .keyword_table = nullptr,
    .keyword_count = 0,
    .zero2 = 0,
    .keyword_names = nullptr,
    .label_pointer = &fixmod_lp,
    .label_table = fixmod_labels,
    .label_count = kFixmodLabels,
    .zero3 = 0,
    .long_form_table = fixmod_long_forms,
    .long_form_words = kLongFormWords,
    .zero4 = 0,
    .pair_table = fixmod_pairs,
    .pair_count = 1,
    .zero5 = 0,
    .sub_table = fixmod_constants,
    .sub_count = kFixmodConstants,
    .zero6 = 0,
    .setup_hook = &setup_fixmod,
    .init_hook = nullptr,
    .script_line = "fixmod script",
    .reserved = 0,
    .descriptor_vector = Word::from_bits(rt::stored_constant(0)),
};

// ---- code -------------------------------------------------------------------------------------

namespace {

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
  answer_or_return(ps, "fixmod.1", fixmod_host1_table);
}
void host_fixmod_2(rt::ProcessorState* ps) {
  answer_or_return(ps, "fixmod.2", fixmod_host2_table);
}

void* link_fixlib(rt::GlobalState* /*state*/) {
  calls().links.emplace_back("fixlib_");
  return &fixlib_descriptor;
}
void* link_fixliba(rt::GlobalState* /*state*/) {
  calls().links.emplace_back("fixliba");
  return &fixliba;
}
void* link_none(rt::GlobalState* /*state*/) {
  calls().links.emplace_back("none");
  return &no_descriptor;
}
void* link_fixmod(rt::GlobalState* /*state*/) {
  calls().links.emplace_back("fixmod");
  fixmod_symbols[0] = address(&record_fixmod_23_);
  fixmod_symbols[1] = address(&record_alpha);
  return &fixmod;
}

std::uint64_t setup_fixliba() {
  calls().setups.emplace_back("fixliba");
  return 0;
}
std::uint64_t setup_fixmod() {
  calls().setups.emplace_back("fixmod");
  return fixmod_setup_result;
}

template <typename T>
void append_bytes(std::vector<std::byte>& out, const T& object) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &object, sizeof(T));
}

}  // namespace

void* link_program(rt::GlobalState* /*state*/) {
  calls().links.emplace_back("fixprog_");
  return &program_descriptor;
}

void* link_runnable_program(rt::GlobalState* /*state*/) {
  calls().links.emplace_back("fixprog_");
  return &runnable_descriptor;
}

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
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child process failed (its failures are shown above)";
}

}  // namespace fixture
