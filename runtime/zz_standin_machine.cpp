// Temporary stand-in, for the machine's tests until the other areas' code lands; the lead deletes
// it at merge. It stands in for: start-up (start, run_modules, started, processor, global_state)
// with a small linker (linker::modules and friends, the library link descriptor ___LNK_rtlib
// listing only ___LNK_rtkernel, the symbol record ___S_rtkernel_23_), the symbols' names, the
// printing of simple values, the console flush, and a heap whose collection moves nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console.h"
#include "heap.h"
#include "machine.h"
#include "print.h"
#include "rt/frame.h"
#include "rt/host.h"
#include "rt/layout.h"
#include "runtime.h"
#include "symbols.h"
#include "zz_standin_linker_api.h"

extern "C" {
extern rt::GlobalCell ___G_rtkernel_23_;
void* ___LNK_rtkernel(rt::GlobalState*);
void* ___LNK_rtlib(rt::GlobalState*);

alignas(8) auto ___N_rtkernel_23_ = rt::make_permanent_string("rtkernel#");
// The name starts as a plain address and the first word as the link to the next record, here 0 for
// the end. Interning tags the name, fills in the hash and puts the symbol header over the link.
alignas(8) rt::SymbolRecord ___S_rtkernel_23_ = {
    .first = 0,
    .name = reinterpret_cast<std::uintptr_t>(&___N_rtkernel_23_),
    .hash = rt::Word{},
    .chain = rt::Word{},
    .cell = &___G_rtkernel_23_,
};
}

namespace {

using namespace rt;

// The row with the null link ends the table; walk stops there.
alignas(8) LinkerRow library_rows[] = {
    {.link = reinterpret_cast<void*>(&___LNK_rtkernel), .flags = fixnum(1)},
    {.link = nullptr, .flags = Word{}},
};
alignas(8) LinkDescriptor library_descriptor = {
    .version = kRuntimeVersion,
    .kind = kKindLink,
    .name = "rtlib",
    .symbol_list = &___S_rtkernel_23_,
    .keyword_list = nullptr,
    .linker_table = library_rows,
};

GlobalState the_global_state;
bool started_flag = false;
// Descriptor vectors in link order. library_count and to_run count from its front, so the
// library's modules must be linked first.
std::vector<Word> registered;
std::size_t library_count = 0;
std::size_t to_run = 0;
std::vector<SymbolRecord*> records;
GlobalCell* last_cell = nullptr;

std::uint64_t address_of(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

struct Linked {
  ModuleDescriptor* module;
  Word flags;
};

// Goes through the link tree depth first, so links and modules come out in link order. Everything
// below library_descriptor counts as library, however deeply it is nested.
void walk(LinkDescriptor* link, bool in_library, std::vector<LinkDescriptor*>& links,
          std::vector<Linked>& modules) {
  links.push_back(link);
  for (LinkerRow* row = link->linker_table; row != nullptr && row->link != nullptr; ++row) {
    void* d = reinterpret_cast<LinkFunction>(row->link)(&the_global_state);
    // The descriptor takes the place of the function that returned it, so a table can be walked
    // only once: a second walk would call the descriptor as a function.
    row->link = d;
    const auto* head = static_cast<const std::int32_t*>(d);
    // Version and kind are the first two 32-bit words of either sort of descriptor, so they can be
    // read before the sort is known.
    if (head[0] == kNoDescriptor) continue;
    if (head[1] == kKindLink) {
      auto* inner = static_cast<LinkDescriptor*>(d);
      walk(inner, in_library || inner == &library_descriptor, links, modules);
    } else {
      modules.push_back({static_cast<ModuleDescriptor*>(d), row->flags});
      if (in_library) ++library_count;
    }
  }
}

// Appends the cells to the list of globals in record order. Each record must have a cell, which
// supplies the hash.
void intern(LinkDescriptor* link) {
  for (SymbolRecord* r = link->symbol_list; r != nullptr;) {
    // The link must be read now, since the symbol header overwrites it below.
    auto* next = reinterpret_cast<SymbolRecord*>(r->first);
    r->hash = r->cell->primitive;
    r->cell->next = nullptr;
    if (last_cell != nullptr) last_cell->next = r->cell;
    last_cell = r->cell;
    r->first = kSymbolHeader;
    r->name += 1;
    records.push_back(r);
    r = next;
  }
}

// Turns a stored reference, a tag with a signed index, into a real one. Under tag 1, indexes from
// 0 run through the constants and on into the labels: with 5 constants, index 7 is label 2.
// Negative indexes count from -1, so -1 is keyword 0, or symbol 0 under tag 3. Any other word is
// returned as it is.
Word resolve(std::uint64_t stored, const ModuleDescriptor& m) {
  const std::int32_t i = stored_reference_index(stored);
  switch (stored & kTagMask) {
    case 1:
      if (i >= 0 && static_cast<std::uint32_t>(i) < m.sub_count) {
        return Word::from_bits(m.sub_table[i]);
      }
      if (i >= 0)
        return label_reference(&m.label_table[static_cast<std::uint32_t>(i) - m.sub_count]);
      return Word::from_bits(m.keyword_table[-i - 1]);
    case 3:
      if (i >= 0)
        return Word::from_bits(address_of(m.pair_table) + 24 * static_cast<unsigned>(i) + 3);
      return Word::from_bits(m.symbol_table[-i - 1]);
    default:
      return Word::from_bits(stored);
  }
}

bool fix_up(ModuleDescriptor& m, ProcessorState& ps) {
  // The flag guards the additions below: tagging a table entry twice would spoil its reference.
  if ((m.flags & kModuleFixedUp) != 0) return true;
  m.flags |= kModuleFixedUp;
  if (m.version != kRuntimeVersion) return false;
  for (int c = 0; c < 4; ++c) {
    if (m.check[c] != kModuleLayoutChecks[c]) return false;
  }
  // Both tables are tagged before anything is resolved, because resolve hands out their entries as
  // they stand.
  for (std::uint32_t i = 0; i < m.symbol_count; ++i) m.symbol_table[i] += 1;
  for (std::uint32_t i = 0; i < m.sub_count; ++i) m.sub_table[i] += 1;
  m.descriptor_vector = resolve(m.descriptor_vector.bits(), m);
  for (std::uint32_t i = 0; i < m.sub_count; ++i) {
    const Word constant = Word::from_bits(m.sub_table[i]);
    // Constants with a subtype numbered above kKeyword keep their bodies as stored. resolve judges
    // a word by its tag bits alone and would take raw data for references.
    if (static_cast<std::uint64_t>(constant.subtype()) >
        static_cast<std::uint64_t>(Subtype::kKeyword)) {
      continue;
    }
    for (std::uint64_t j = 0; j < header_body_words(constant.header()); ++j) {
      constant.body()[j] = resolve(constant.body()[j].bits(), m);
    }
  }
  HostFunction asked = nullptr;
  const std::uint64_t* table = nullptr;
  std::size_t position = 0;
  std::uint64_t* next_long = m.long_form_table;
  for (std::uint32_t k = 0; k < m.label_count; ++k) {
    LabelEntry& e = m.label_table[k];
    if (header_has_subtype(e.header, Subtype::kVector)) {
      e.host_label = resolve(e.host_label, m).bits();
      e.info = resolve(e.info, m).bits();
      // A new block starts here, so the next label asks its host function afresh and counts from
      // the start of the table.
      asked = nullptr;
      continue;
    }
    // Called with a zero pc, a host function answers with the address of its label table in pc.
    // Neighbouring labels with the same host share one such call.
    if (e.host != asked) {
      ps.pc = Word{};
      e.host(&ps);
      table = reinterpret_cast<const std::uint64_t*>(ps.pc.bits());
      asked = e.host;
      position = 0;
    }
    // Entry 0 is skipped: the first label of a host takes table[1], the second table[2].
    e.host_label = table[++position];
    if (header_has_subtype(e.header, Subtype::kProcedure)) {
      e.info = label_reference(&e).bits();
    } else if (((e.info >> kFrameLiveShift) & 0xFFFFF) == 0) {
      // A zero live field means that the frame is described in the long-form table. Its records
      // are used up in label order, so the labels must be visited in that order too.
      e.info = address_of(next_long);
      const FrameInfo f = decode_frame_descriptor(e.info);
      // A record is one word plus one bit for each unit of size, in whole words: size 70 takes 1 +
      // 2 = 3 words.
      next_long += 1 + (f.size + 63) / 64;
    }
  }
  *m.label_pointer = label_reference(&m.label_table[0]);
  return true;
}

}  // namespace

extern "C" void* ___LNK_rtlib(GlobalState*) {
  return &library_descriptor;
}

namespace rt {

GlobalState& global_state() {
  return the_global_state;
}
ProcessorState& processor() {
  return the_global_state.vm.processor;
}
bool started() {
  return started_flag;
}

// Works in passes: all symbols are interned, then all modules fixed up, and only then do set-up
// hooks run, so a hook finds every module's tables resolved. started() turns true only when all
// passes succeed.
std::optional<StartupFailure> start(LinkFunction program_link, const Settings& settings) {
  ProcessorState& ps = processor();
  try {
    machine::initialize(ps, settings);
  } catch (const Error& e) {
    return StartupFailure{.status = kExitOsError, .message = e.what()};
  }
  heap::initialize(ps, settings.max_heap_bytes, settings.gc_stress);
  std::vector<LinkDescriptor*> links;
  std::vector<Linked> modules;
  void* d = program_link(&the_global_state);
  const auto* head = static_cast<const std::int32_t*>(d);
  if (head[0] != kNoDescriptor && head[1] == kKindLink) {
    walk(static_cast<LinkDescriptor*>(d), false, links, modules);
  }
  for (LinkDescriptor* link : links) intern(link);
  for (const Linked& l : modules) {
    if (!fix_up(*l.module, ps)) return StartupFailure{.status = kExitOsError, .message = "refused"};
  }
  for (const Linked& l : modules) {
    const Word v = l.module->descriptor_vector;
    // False flags leave the vector's own word in place.
    if (!l.flags.is_false()) v.body()[3] = l.flags;
    const Word foreign = heap::allocate_permanent(Subtype::kForeign, 8);
    foreign.body()[0] = Word::from_bits(address_of(l.module));
    v.body()[5] = foreign;
    // The module is registered before its hook runs, so the hook already sees it in
    // linker::modules().
    registered.push_back(v);
    if (l.module->setup_hook != nullptr && l.module->setup_hook() != 0) {
      return StartupFailure{.status = kExitOsError, .message = "setup failed"};
    }
  }
  machine::install_handlers(ps);
  started_flag = true;
  return std::nullopt;
}

// Calls just the first module's procedure, which can learn from linker::modules_to_run() how many
// modules to run; to_run must therefore be set before the call. At least one module must be
// registered.
Outcome run_modules(bool library_only) {
  to_run = library_only ? library_count : registered.size();
  return call(registered[0].body()[4], {});
}

namespace linker {
std::span<const Word> modules() {
  return registered;
}
std::size_t library_module_count() {
  return library_count;
}
std::size_t modules_to_run() {
  return to_run;
}
}  // namespace linker

namespace symbols {
std::string symbol_name(Word symbol) {
  // A reference is the address plus a tag of 1, hence the subtraction here and for the name.
  const auto* record = reinterpret_cast<const SymbolRecord*>(symbol.bits() - 1);
  const auto* name = reinterpret_cast<const std::uint64_t*>(record->name - 1);
  const auto* code_points = reinterpret_cast<const std::uint32_t*>(name + 1);
  std::string out;
  // The header gives the length in bytes, four for each code point: 36 bytes make the 9 characters
  // of "rtkernel#".
  for (std::uint64_t i = 0; i < header_body_bytes(*name) / 4; ++i) {
    out += static_cast<char>(code_points[i]);
  }
  return out;
}
std::optional<std::string> global_name(const GlobalCell* cell) {
  for (SymbolRecord* r : records) {
    if (r->cell == cell) return symbol_name(Word::reference_to(r));
  }
  return std::nullopt;
}
std::optional<std::string> procedure_name(Word procedure) {
  if (procedure.is_procedure() && header_head_tag(procedure.header()) == HeadTag::kPermanent) {
    // Labels lie behind their block head, whose host_label word fix_up has resolved to the block's
    // name. The walk back relies on a block head standing before every label.
    const LabelEntry* e = label_entry(procedure);
    while (!header_has_subtype(e->header, Subtype::kVector)) --e;
    const Word name = Word::from_bits(e->host_label);
    if (name.has_subtype(Subtype::kSymbol)) return symbol_name(name);
  }
  // A procedure without a block name takes that of the first interned global that holds it.
  for (SymbolRecord* r : records) {
    if (r->cell->value == procedure) return symbol_name(Word::reference_to(r));
  }
  return std::nullopt;
}
}  // namespace symbols

namespace print {
std::string to_string(Word value, Form) {
  if (value.is_fixnum()) return std::to_string(value.fixnum_value());
  if (value == kFalse) return "#f";
  if (value == kTrue) return "#t";
  if (value == kEmptyList) return "()";
  if (value == kVoid) return "#!void";
  if (is_unbound(value)) return "#!unbound";
  if (value.is_procedure()) {
    const auto name = symbols::procedure_name(value);
    return name ? "#<procedure " + *name + ">" : "#<procedure>";
  }
  if (value.is_flonum()) return std::to_string(value.flonum_value());
  return "#<object>";
}
}  // namespace print

namespace console {
bool flush(std::string*) {
  return true;
}
}  // namespace console

namespace heap {
namespace {
constexpr std::size_t kAreaWords = std::size_t{1} << 16;
std::vector<Word> area;
Stats counters;
}  // namespace
void initialize(ProcessorState& ps, std::size_t, bool) {
  // The extra kHeapRoom words lie beyond heap_limit, as room for code that overruns the limit
  // before it checks. hp points into the vector, so it must not be resized while objects live in
  // it.
  area.assign(kAreaWords + kHeapRoom, Word{});
  ps.hp = area.data();
  ps.heap_limit = area.data() + kAreaWords;
}
// Frees and moves nothing: it puts the limit back to the full area, undoing any lowered one, and
// reports whether the request still fits. A request that ends exactly at the limit fits.
bool collect(ProcessorState& ps, Word*, Word, std::size_t words_needed) {
  ++counters.collections;
  ps.heap_limit = area.data() + kAreaWords;
  return ps.hp + words_needed <= ps.heap_limit;
}
Word allocate_permanent(Subtype subtype, std::size_t body_bytes) {
  // One header word plus the body rounded up to whole words, all zero: 9 bytes take 1 + 2 = 3
  // words. The object is not released, so references to it stay valid.
  auto* object = new std::uint64_t[1 + (body_bytes + 7) / 8]{};
  object[0] = make_header(HeadTag::kPermanent, subtype, body_bytes);
  return Word::reference_to(object);
}
const Stats& stats() {
  return counters;
}
// Objects do not move here, so the slot needs no updating and there is nothing to undo on
// destruction.
Root::Root(Word* slot) : slot_(slot) {}
Root::~Root() = default;
}  // namespace heap

}  // namespace rt
