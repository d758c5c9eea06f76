#include "linker.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "heap.h"
#include "library/library.h"
#include "rt/frame.h"
#include "rt/module_data.h"
#include "rt/processor.h"
#include "runtime.h"
#include "symbols.h"
#include "text.h"

namespace rt::linker {

namespace {

// ---------------------------------------------------------------------------------------------
// What the linker has done so far, in link order.

struct ModuleToLink {
  ModuleDescriptor* descriptor;
  Word flags;  // of the row that brought the module in; false keeps the vector's own
  // True when the walk reached the module through the library's link descriptor, directly or by
  // nesting.
  bool in_library;
};

// The sets keep in-place work from being done twice, and the vectors keep the order in which it
// was done. Entries outlive a failed link().
struct LinkerRecord {
  // Rows whose link word now holds a descriptor. Calling such a word as a function again would
  // jump into data.
  std::unordered_set<const LinkerRow*> rewritten_rows;
  std::unordered_set<const LinkDescriptor*> walking;  // on the walk's path: a loop ends there
  std::unordered_set<const LinkDescriptor*> walked;   // every row done
  std::vector<LinkDescriptor*> link_order;            // a descriptor after those it brings in
  std::unordered_set<const LinkDescriptor*> symbols_taken;
  std::vector<ModuleToLink> module_order;
  // Modules already in module_order, however many rows name them.
  std::unordered_set<const ModuleDescriptor*> found;
  std::unordered_set<const ModuleDescriptor*> registered;
  // Descriptor vectors of the registered modules, in the order of registration.
  std::vector<Word> vectors;
  std::size_t library_modules = 0;
  std::size_t to_run = 0;
  const char* script_line = nullptr;
  const void* library = nullptr;  // the library's link descriptor, once its row is walked
};

// Built at first use and kept until the process ends, which is what lets successive links share
// it.
LinkerRecord& record() {
  static LinkerRecord r;
  return r;
}

std::string name_of(const char* name) {
  return name == nullptr ? std::string("(unnamed)") : text::quoted(name);
}

// Label k as a refusal names it.
std::string label_name(std::uint32_t k) {
  return "label " + std::to_string(k);
}

// ---------------------------------------------------------------------------------------------
// Stage 1: the walk.

enum class DescriptorKind { kNone, kLink, kModule, kUnknown };

// Both descriptors open with the version and kind words.
DescriptorKind kind_of(const void* descriptor) {
  struct {
    std::int32_t version;
    std::int32_t kind;
  } head;
  std::memcpy(&head, descriptor, sizeof head);
  // The version is tested first: with kNoDescriptor there, the kind word is not looked at.
  if (head.version == kNoDescriptor) return DescriptorKind::kNone;
  if (head.kind == kKindLink) return DescriptorKind::kLink;
  if (head.kind == kKindModule) return DescriptorKind::kModule;
  return DescriptorKind::kUnknown;
}

// The first row to bring in a module decides its flags and its library mark; a later row naming
// the same module changes neither.
void add_module(ModuleDescriptor* module, Word flags, bool in_library) {
  LinkerRecord& r = record();
  if (r.found.insert(module).second) {
    r.module_order.push_back({.descriptor = module, .flags = flags, .in_library = in_library});
  }
}

// Goes through the rows depth first and appends the descriptor to link_order after its nested
// ones, while modules are added in row order. If A's rows bring in link descriptor B, link_order
// becomes B, A. On a refusal the descriptor leaves the walking set but is not marked walked, so a
// later link walks it again; rows finished before the refusal stay rewritten.
std::optional<std::string> walk(LinkDescriptor& link, bool in_library) {
  LinkerRecord& r = record();
  r.walking.insert(&link);
  std::size_t row_number = 0;
  for (LinkerRow* row = link.linker_table; row != nullptr && row->link != nullptr; ++row) {
    ++row_number;
    const bool rewritten = r.rewritten_rows.contains(row);
    void* result = row->link;
    if (!rewritten) {
      const auto function = reinterpret_cast<LinkFunction>(row->link);
      result = function(&global_state());
      // The library is recognised by its link function, which must be compared here because the
      // row loses the function pointer once it is rewritten.
      if (function == &___LNK_rtlib) r.library = result;
    }
    const auto failure = [&](std::string_view problem) {
      r.walking.erase(&link);
      return "link descriptor " + name_of(link.name) + ", row " + std::to_string(row_number) +
             ": " + std::string(problem);
    };
    if (result == nullptr) return failure("the link function returned no descriptor");
    // The library mark is handed down: whatever a library descriptor brings in belongs to the
    // library too.
    const bool result_in_library = in_library || result == r.library;
    switch (kind_of(result)) {
      // The row contributes nothing, yet it is still rewritten below, so its function is not
      // called again.
      case DescriptorKind::kNone:
        break;
      case DescriptorKind::kLink: {
        auto& nested = *static_cast<LinkDescriptor*>(result);
        // Skips a descriptor that is finished or still on the path. With A naming B and B naming
        // A, the inner visit to A is skipped, B finishes first and A after it.
        if (!r.walked.contains(&nested) && !r.walking.contains(&nested)) {
          if (auto refused = walk(nested, result_in_library)) {
            r.walking.erase(&link);
            return refused;
          }
        }
        break;
      }
      case DescriptorKind::kModule:
        add_module(static_cast<ModuleDescriptor*>(result), row->flags, result_in_library);
        break;
      case DescriptorKind::kUnknown:
        return failure("the link function returned a descriptor of unknown kind");
    }
    // Rewritten only after the row's result was accepted and any nested walk succeeded. After a
    // refusal the row still holds its function, and the next link calls it again.
    if (!rewritten) {
      row->link = result;
      r.rewritten_rows.insert(row);
    }
  }
  r.walking.erase(&link);
  r.walked.insert(&link);
  r.link_order.push_back(&link);
  return std::nullopt;
}

std::optional<std::string> walk_program(LinkFunction program) {
  void* result = program(&global_state());
  if (result == nullptr) return "the program's link function returned no descriptor";
  switch (kind_of(result)) {
    case DescriptorKind::kNone:
      return std::nullopt;
    case DescriptorKind::kLink: {
      auto& link = *static_cast<LinkDescriptor*>(result);
      // A program linked a second time gives the same descriptor, whose rows need no second walk.
      if (record().walked.contains(&link)) return std::nullopt;
      return walk(link, result == record().library);
    }
    case DescriptorKind::kModule:
      // No row brought this module in, so false is passed as its flags and registration leaves
      // those in the descriptor vector alone.
      add_module(static_cast<ModuleDescriptor*>(result), kFalse, false);
      return std::nullopt;
    case DescriptorKind::kUnknown:
      break;
  }
  return "the program's link function returned a descriptor of unknown kind";
}

// ---------------------------------------------------------------------------------------------
// Stage 2: the symbol passes.

bool is_string_object(std::uint64_t address) {
  constexpr std::uint64_t kAlignment = 8;
  // Null and misaligned addresses are turned away before the header is read through the pointer.
  if (address == 0 || address % kAlignment != 0) return false;
  return header_has_subtype(*reinterpret_cast<const std::uint64_t*>(address), Subtype::kString);
}

// The name hash of a checked name string, for a record without a cell to copy it from.
Word hash_of_name_string(std::uint64_t address) {
  const auto* header = reinterpret_cast<const std::uint64_t*>(address);
  // The characters follow the header as 32-bit code points, so a body of 12 bytes is a name of 3
  // characters.
  const std::u32string_view code_points(reinterpret_cast<const char32_t*>(header + 1),
                                        header_body_bytes(*header) / sizeof(char32_t));
  return fixnum(name_hash_value(code_points));
}

// The records of one symbol list, checked. A record that is a symbol already ends the list: its
// first word no longer names the next record.
std::optional<std::string> collect_records(const LinkDescriptor& link,
                                           std::vector<SymbolRecord*>& records) {
  std::unordered_set<const SymbolRecord*> seen;
  std::size_t number = 0;
  for (SymbolRecord* rec = link.symbol_list; rec != nullptr;
       rec = reinterpret_cast<SymbolRecord*>(rec->first)) {
    ++number;
    const auto failure = [&](std::string_view problem) {
      return "link descriptor " + name_of(link.name) + ", symbol record " + std::to_string(number) +
             ": " + std::string(problem);
    };
    // Without this test a record that links back to an earlier one would keep the loop running
    // forever.
    if (!seen.insert(rec).second) return failure("the symbol list runs in a loop");
    records.push_back(rec);
    // A finished symbol is still collected, but its name is not checked and the rest of its list
    // is not followed.
    if (rec->first == kSymbolHeader) break;
    if (!is_string_object(rec->name)) return failure("no name string");
  }
  return std::nullopt;
}

// Works in passes over all new lists: check everything, then set the hashes, then intern. A
// refusal comes before the first write, so it leaves the records as they were and none of the
// lists marked as taken.
std::optional<std::string> take_symbols() {
  LinkerRecord& r = record();
  std::vector<SymbolRecord*> records;
  std::vector<const LinkDescriptor*> taken;
  for (const LinkDescriptor* link : r.link_order) {
    if (r.symbols_taken.contains(link)) continue;
    if (auto refused = collect_records(*link, records)) return refused;
    taken.push_back(link);
  }
  for (SymbolRecord* rec : records) {
    if (rec->first == kSymbolHeader) continue;
    // Until its module is set up, an unbound cell carries the name's hash in its primitive word.
    // It has to be copied now, because setup hooks, such as that of rtnumbers, later overwrite
    // that word with a procedure.
    rec->hash = rec->cell != nullptr ? rec->cell->primitive : hash_of_name_string(rec->name);
  }
  for (SymbolRecord* rec : records) symbols::intern_record(rec);
  r.symbols_taken.insert(taken.begin(), taken.end());
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Stage 3: the fix-up.

constexpr std::size_t kBitmapBits = 64;

// A constant whose body holds values (a vector, a permanent procedure, ...) holds stored references
// until the fix-up resolves them; the others hold raw data.
bool holds_value_words(std::uint64_t header) {
  return subtype_traits(header_subtype(header)).body_holds_values;
}

bool is_descriptor_vector(Word vector) {
  return vector.has_subtype(Subtype::kVector) &&
         header_body_words(vector.header()) >= kDescriptorVectorLength;
}

// The completion of one label, worked out before anything is written.
struct LabelCompletion {
  std::uint64_t host_label;
  std::uint64_t info;
};

class FixUp {
 public:
  explicit FixUp(ModuleDescriptor& m) : m_(m) {}

  // Checks everything the fix-up reads; asks the host functions for their host-label tables.
  std::optional<std::string> plan() {
    // The interface check comes first because the later checks rely on its layout, count and table
    // tests.
    if (auto refused = check_interface()) return refused;
    if (auto refused = plan_symbols()) return refused;
    if (auto refused = check_constants()) return refused;
    return plan_labels();
  }

  void apply() {
    // fix_up() tests this flag. A second pass would take addresses that are already resolved for
    // stored references and decode them.
    m_.flags |= kModuleFixedUp;
    // This order matters: resolving a reference copies a word out of the symbol table or the sub
    // table, so those tables must hold final references before constants and block heads are
    // resolved.
    apply_symbols();
    resolve_constants();
    complete_labels();
    // label_at() finds procedures from this pointer. Setup hooks use it, so it must be set before
    // the module is registered.
    if (m_.label_pointer != nullptr && m_.label_count > 0) {
      *m_.label_pointer = label_reference(&m_.label_table[0]);
    }
  }

 private:
  std::optional<std::string> check_interface() const {
    if (m_.version < kRuntimeVersion) {
      return "built for an older runtime (version " + std::to_string(m_.version) +
             ", this runtime is " + std::to_string(kRuntimeVersion) + ")";
    }
    if (m_.version > kRuntimeVersion) {
      return "built for a newer runtime (version " + std::to_string(m_.version) +
             ", this runtime is " + std::to_string(kRuntimeVersion) + ")";
    }
    // The check words are compared as two 8-byte units, as laid out.
    static_assert(sizeof(ModuleDescriptor::check) == sizeof(kModuleLayoutChecks));
    // Tested before the counts and table pointers are read, since a different layout could place
    // those fields elsewhere.
    if (std::memcmp(m_.check, kModuleLayoutChecks, sizeof(kModuleLayoutChecks)) != 0) {
      return std::string("built with an incompatible record layout");
    }
    // With no keywords allowed, check_stored has a limit of 0 for them and refuses every keyword
    // reference.
    if (m_.keyword_count != 0) return std::string("keywords are not supported");
    if (m_.global_count != 0) return std::string("global tables are not supported");
    if (m_.label_count != 0 && m_.label_table == nullptr) return std::string("no label table");
    if (m_.pair_count != 0 && m_.pair_table == nullptr) return std::string("no pair table");
    if (m_.sub_count != 0 && m_.sub_table == nullptr) return std::string("no sub table");
    if (m_.symbol_count != 0 && m_.symbol_table == nullptr) return std::string("no symbol table");
    return std::nullopt;
  }

  // Symbols named by the module (symbol names) are made at apply time; their names are checked.
  std::optional<std::string> plan_symbols() {
    for (std::uint32_t k = 0; k < m_.symbol_count; ++k) {
      const auto entry = [k] { return "symbol-table entry " + std::to_string(k); };
      if (m_.symbol_names != nullptr) {
        const char* name = m_.symbol_names[k];
        if (name == nullptr) return "the symbol names end before " + entry();
        std::optional<std::u32string> code_points = text::decode_utf8(name);
        if (!code_points) return "the name of " + entry() + " is not UTF-8";
        symbol_names_.push_back(std::move(*code_points));
      } else {
        const auto* rec = reinterpret_cast<const SymbolRecord*>(m_.symbol_table[k]);
        if (rec == nullptr || rec->first != kSymbolHeader) {
          return entry() + " holds no symbol record of a symbol list";
        }
      }
    }
    return std::nullopt;
  }

  void apply_symbols() {
    for (std::uint32_t k = 0; k < m_.symbol_count; ++k) {
      if (m_.symbol_names != nullptr) {
        m_.symbol_table[k] = symbols::symbol_named(symbol_names_[k]).bits();
      } else {
        m_.symbol_table[k] = Word::reference_to(reinterpret_cast<void*>(m_.symbol_table[k])).bits();
      }
    }
  }

  std::uint64_t* constant_header(std::uint32_t k) const {
    // Before the apply step an entry holds the constant's address, afterwards its reference.
    return reinterpret_cast<std::uint64_t*>(m_.sub_table[k] & ~kTagMask);
  }
  // Word w of pair k. Word 0 is not a stored reference, so the loops over a pair's words start at
  // 1.
  std::uint64_t& pair_word(std::uint32_t k, std::size_t w) const {
    return m_.pair_table[kPairWords * k + w];
  }

  // `where` names the word's place for the message; it is called only when refusing.
  template <typename Where>
  std::optional<std::string> check_stored(std::uint64_t word, const Where& where) const {
    if (stored_reference_in_range(m_, decode_stored_reference(word, m_.sub_count))) {
      return std::nullopt;
    }
    return "the stored reference " + text::hex(word) + " in " + where() + " is out of range";
  }

  std::optional<std::string> check_constants() const {
    for (std::uint32_t k = 0; k < m_.sub_count; ++k) {
      const std::uint64_t* header = constant_header(k);
      if (header == nullptr) return "sub-table entry " + std::to_string(k) + " is null";
      if (!subtype_traits(header_subtype(*header)).known) {
        return "constant " + std::to_string(k) + " has the unknown subtype " +
               std::to_string(static_cast<std::uint64_t>(header_subtype(*header)));
      }
      if (!holds_value_words(*header)) continue;
      for (std::uint64_t e = 1; e <= header_body_words(*header); ++e) {
        const auto where = [k, e] {
          return "element " + std::to_string(e - 1) + " of constant " + std::to_string(k);
        };
        if (auto refused = check_stored(header[e], where)) return refused;
      }
    }
    for (std::uint32_t k = 0; k < m_.pair_count; ++k) {
      for (std::size_t w = 1; w < kPairWords; ++w) {
        const auto where = [k] { return "pair constant " + std::to_string(k); };
        if (auto refused = check_stored(pair_word(k, w), where)) return refused;
      }
    }
    const StoredReference vector =
        decode_stored_reference(m_.descriptor_vector.bits(), m_.sub_count);
    if (vector.target != StoredTarget::kConstant ||
        !is_descriptor_vector(Word::reference_to(constant_header(vector.index)))) {
      return std::string("the descriptor vector is no constant vector of 6 elements");
    }
    return std::nullopt;
  }

  // The host-label table of a host function, asked for once, and the next position to take.
  // Positions are taken in label order per host function, so a host function whose labels do not
  // all follow one another still gets one position per label.
  struct HostLabels {
    const std::uint64_t* table;
    std::size_t next;
  };

  // A zero pc asks a host function for its table instead of running it, and the answer comes back
  // in pc. The processor state is the shared one, so its pc is restored afterwards.
  static const std::uint64_t* ask_host_label_table(HostFunction host) {
    ProcessorState& ps = processor();
    const Word saved = ps.pc;
    ps.pc = Word::from_bits(0);
    host(&ps);
    const auto* table = reinterpret_cast<const std::uint64_t*>(ps.pc.bits());
    ps.pc = saved;
    return table;
  }

  std::optional<std::string> take_host_label(const LabelEntry& entry, std::uint32_t k,
                                             std::uint64_t& host_label) {
    if (entry.host == nullptr) return label_name(k) + " has no host function";
    auto [place, first_ask] =
        host_tables_.try_emplace(entry.host, HostLabels{.table = nullptr, .next = 1});
    HostLabels& labels = place->second;
    if (first_ask) labels.table = ask_host_label_table(entry.host);
    if (labels.table == nullptr) return "the host function of " + label_name(k) + " gave no table";
    if (labels.table[labels.next] == 0) {
      return "the host-label table of the host function of " + label_name(k) + " ends too early";
    }
    host_label = labels.table[labels.next++];
    return std::nullopt;
  }

  // The next descriptor of the long-form table, for a label whose stored descriptor has no live
  // bits: its address becomes the label's fourth word.
  std::optional<std::string> take_long_form(std::uint32_t k, std::uint64_t& info) {
    const auto beyond = [k] {
      return label_name(k) + " needs a long frame descriptor beyond the long-form table";
    };
    if (m_.long_form_table == nullptr || long_form_next_ >= m_.long_form_words) return beyond();
    const std::uint64_t* descriptor = &m_.long_form_table[long_form_next_];
    const FrameInfo frame = decode_frame_descriptor(reinterpret_cast<std::uintptr_t>(descriptor));
    if (frame.kind != FrameKind::kReturnPoint && frame.kind != FrameKind::kResume) {
      return "the long frame descriptor of " + label_name(k) + " has no valid kind";
    }
    const std::size_t words = 1 + (frame.slot_count() + kBitmapBits - 1) / kBitmapBits;
    if (long_form_next_ + words > m_.long_form_words) return beyond();
    info = reinterpret_cast<std::uintptr_t>(descriptor);
    long_form_next_ += words;
    return std::nullopt;
  }

  std::optional<std::string> plan_labels() {
    const bool fetch = (m_.flags & kModuleFetchHostLabels) != 0;
    // Every label lies in a block: a name lookup walks back from a label to its block's head.
    if (m_.label_count > 0 && !header_has_subtype(m_.label_table[0].header, Subtype::kVector)) {
      return std::string("label 0 is no block head");
    }
    completions_.resize(m_.label_count);
    for (std::uint32_t k = 0; k < m_.label_count; ++k) {
      const LabelEntry& entry = m_.label_table[k];
      if (header_has_subtype(entry.header, Subtype::kVector)) {
        const auto where = [k] { return "the block head " + label_name(k); };
        for (std::uint64_t word : {entry.host_label, entry.info}) {
          if (auto refused = check_stored(word, where)) return refused;
        }
        continue;
      }
      const bool is_entry = header_has_subtype(entry.header, Subtype::kProcedure);
      if (!is_entry && !header_has_subtype(entry.header, Subtype::kReturn)) {
        return label_name(k) + " has the header " + text::hex(entry.header) +
               ", which is no label's";
      }
      LabelCompletion& completion = completions_[k];
      completion = {.host_label = entry.host_label, .info = entry.info};
      if (fetch) {
        if (auto refused = take_host_label(entry, k, completion.host_label)) return refused;
      }
      if (is_entry) {
        completion.info = label_reference(&entry).bits();
      } else if (((entry.info >> kFrameLiveShift) & kShortLiveMask) == 0) {
        if (auto refused = take_long_form(k, completion.info)) return refused;
      }
    }
    return std::nullopt;
  }

  // Sub-table entries become references; then the descriptor vector word, the pairs and the
  // elements of every constant that holds value words (each constant once) are resolved.
  void resolve_constants() {
    // The whole table is converted before any element is resolved, because a constant may refer to
    // one that comes later in the table.
    for (std::uint32_t k = 0; k < m_.sub_count; ++k) {
      m_.sub_table[k] = Word::reference_to(constant_header(k)).bits();
    }
    resolve_in_place(m_.descriptor_vector);
    for (std::uint32_t k = 0; k < m_.pair_count; ++k) {
      for (std::size_t w = 1; w < kPairWords; ++w) resolve_in_place(pair_word(k, w));
    }
    std::unordered_set<const std::uint64_t*> resolved;
    for (std::uint32_t k = 0; k < m_.sub_count; ++k) {
      std::uint64_t* header = constant_header(k);
      // Two entries may name the same constant. Resolving it twice would decode words that are
      // already addresses.
      if (!holds_value_words(*header) || !resolved.insert(header).second) continue;
      for (std::uint64_t e = 1; e <= header_body_words(*header); ++e) resolve_in_place(header[e]);
    }
  }

  void complete_labels() {
    for (std::uint32_t k = 0; k < m_.label_count; ++k) {
      LabelEntry& entry = m_.label_table[k];
      if (header_has_subtype(entry.header, Subtype::kVector)) {
        resolve_in_place(entry.host_label);
        resolve_in_place(entry.info);
      } else {
        entry.host_label = completions_[k].host_label;
        entry.info = completions_[k].info;
      }
    }
  }

  void resolve_in_place(std::uint64_t& word) const { word = resolve_stored_reference(m_, word); }
  void resolve_in_place(Word& word) const {
    std::uint64_t bits = word.bits();
    resolve_in_place(bits);
    word = Word::from_bits(bits);
  }

  ModuleDescriptor& m_;
  std::vector<std::u32string> symbol_names_;
  std::vector<LabelCompletion> completions_;
  std::unordered_map<HostFunction, HostLabels> host_tables_;
  std::size_t long_form_next_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Stage 4: the registration.

std::optional<std::string> register_module(const ModuleToLink& module) {
  LinkerRecord& r = record();
  ModuleDescriptor& m = *module.descriptor;
  const Word vector = m.descriptor_vector;
  if (!is_descriptor_vector(vector)) return std::string("no descriptor vector");

  Word* elements = vector.body();
  // The flags of the row that brought the module in replace the vector's own; false means there
  // was no row to take them from.
  if (!module.flags.is_false()) {
    elements[static_cast<std::size_t>(DescriptorVectorElement::kFlags)] = module.flags;
  }
  // The descriptor's address is wrapped in a foreign object so that the vector can hold it as a
  // value; module_of() unwraps it.
  const Word foreign = heap::allocate_permanent(Subtype::kForeign, sizeof(void*));
  foreign.body()[0] = Word::from_bits(reinterpret_cast<std::uintptr_t>(&m));
  elements[static_cast<std::size_t>(DescriptorVectorElement::kDescriptor)] = foreign;

  r.vectors.push_back(vector);
  r.registered.insert(&m);
  if (module.in_library) ++r.library_modules;
  // If several modules carry a script line, the last one registered supplies it.
  if (m.script_line != nullptr) r.script_line = m.script_line;

  if (m.setup_hook != nullptr) {
    if (const std::uint64_t result = m.setup_hook(); result != 0) {
      // Undone, so that a later link registers the module and calls its hook again.
      r.vectors.pop_back();
      r.registered.erase(&m);
      if (module.in_library) --r.library_modules;
      return "the setup hook failed with " + std::to_string(result);
    }
  }
  return std::nullopt;
}

std::string module_failure(const ModuleDescriptor& m, const std::string& reason) {
  return "cannot link module " + name_of(m.name) + ": " + reason;
}

}  // namespace

std::optional<std::string> fix_up(ModuleDescriptor& module) {
  if ((module.flags & kModuleFixedUp) != 0) return std::nullopt;
  FixUp fix_up(module);
  if (auto refused = fix_up.plan()) return refused;
  fix_up.apply();
  return std::nullopt;
}

// All modules are fixed up before the first is registered, so no setup hook runs while another
// module of this link still holds stored references. After a refusal the finished work stays, and
// the next call skips it by the record's sets and the fixed-up flag.
std::optional<std::string> link(LinkFunction program) {
  if (auto refused = walk_program(program)) return refused;
  if (auto refused = take_symbols()) return refused;
  LinkerRecord& r = record();
  for (const ModuleToLink& module : r.module_order) {
    if (auto refused = fix_up(*module.descriptor)) {
      return module_failure(*module.descriptor, *refused);
    }
  }
  for (const ModuleToLink& module : r.module_order) {
    if (r.registered.contains(module.descriptor)) continue;
    if (auto refused = register_module(module)) {
      return module_failure(*module.descriptor, *refused);
    }
  }
  return std::nullopt;
}

// A view into the record's own vector: a later link() that registers modules may reallocate it and
// leave the span dangling.
std::span<const Word> modules() {
  return record().vectors;
}

std::size_t library_module_count() {
  return record().library_modules;
}

// Valid for the vector of a registered module, as registration puts the foreign object in place.
ModuleDescriptor& module_of(Word descriptor_vector) {
  const Word foreign =
      descriptor_vector.body()[static_cast<std::size_t>(DescriptorVectorElement::kDescriptor)];
  return *reinterpret_cast<ModuleDescriptor*>(foreign.body()[0].bits());
}

std::size_t modules_to_run() {
  return record().to_run;
}

// Linking does not touch this count; it stays at 0 until it is set here.
void set_modules_to_run(std::size_t count) {
  record().to_run = count;
}

const char* script_line() {
  return record().script_line;
}

}  // namespace rt::linker
