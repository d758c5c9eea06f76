// Static layouts through which a compiled module presents itself to the runtime.
//
// A program hands the runtime one link function. It returns a link descriptor, whose linker table
// names, row by row, further link functions; each of those returns a module descriptor or another
// link descriptor (walked depth first). The runtime rewrites parts of this data in place, once, at
// start-up (linker rows, symbol records, label words, table entries, flags), so all of it lies in
// writable memory, every object at a multiple of 8 bytes. Before linking, references from a
// module's data to its own objects are stored references (below), which the runtime resolves in
// place. All words are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rt/value.h"

namespace rt {

struct GlobalState;
struct ProcessorState;

// The runtime interface these layouts belong to. A module built for another version or another
// record layout is refused at link time.
inline constexpr std::int32_t kRuntimeVersion = 409004;

// Descriptor kinds (the word at offset 4 of both descriptors).
inline constexpr std::int32_t kKindModule = 0;
inline constexpr std::int32_t kKindLink = 1;
// A version word of -1 stands for "no descriptor": the runtime does not walk it.
inline constexpr std::int32_t kNoDescriptor = -1;

// A link function: takes the runtime's global state, returns a link or module descriptor.
using LinkFunction = void* (*)(GlobalState*);
// A module's setup and init hooks: kHookSuccess (0) means success; any other word stops start-up.
using ModuleHook = std::uint64_t (*)();
inline constexpr std::uint64_t kHookSuccess = 0;
// A host function: holds the code of one block of labels and runs on the processor state.
using HostFunction = void (*)(ProcessorState*);

// ---------------------------------------------------------------------------------------------
// Global cells: value word, primitive word, next word.
//
// The value word is the global's current value (the unbound marker before its first assignment).
// The primitive word holds the global's built-in procedure where a module sets one, and otherwise
// the fixnum hash of the global's name for the whole run. The next word links the runtime's list
// of globals, in link order; the last cell's next word is 0.
struct GlobalCell {
  Word value;
  Word primitive;
  GlobalCell* next;
};
static_assert(sizeof(GlobalCell) == 24);
static_assert(offsetof(GlobalCell, value) == 0);
static_assert(offsetof(GlobalCell, primitive) == 8);
static_assert(offsetof(GlobalCell, next) == 16);

// ---------------------------------------------------------------------------------------------
// Permanent string objects: a header (length in bytes * 256 + 19 * 8 + 6) and one 32-bit code
// point per character, zero-filled to a multiple of 8 bytes.
constexpr std::uint64_t permanent_string_header(std::size_t characters) {
  return make_header(HeadTag::kPermanent, Subtype::kString, 4 * characters);
}
static_assert(permanent_string_header(6) == 0x189E);
static_assert(permanent_string_header(7) == 0x1C9E);
static_assert(permanent_string_header(8) == 0x209E);

template <std::size_t N>
struct PermanentString {
  static constexpr std::size_t kBodyWords = (4 * N + 7) / 8;
  std::uint64_t header;
  std::uint32_t code_points[2 * kBodyWords];
};

// Builds a permanent string from an ASCII literal at compile time:
//   alignas(8) constinit auto name = make_permanent_string("brenx1");
template <std::size_t M>
constexpr PermanentString<M - 1> make_permanent_string(const char (&text)[M]) {
  PermanentString<M - 1> s{};
  s.header = permanent_string_header(M - 1);
  for (std::size_t i = 0; i + 1 < M; ++i) s.code_points[i] = static_cast<unsigned char>(text[i]);
  return s;
}
static_assert(sizeof(PermanentString<6>) == 32);
static_assert(sizeof(PermanentString<7>) == 40);
static_assert(sizeof(PermanentString<8>) == 40);

// ---------------------------------------------------------------------------------------------
// Name hash: 32-bit FNV-1a over the code points, the running value cut to its low 29 bits after
// every step. Stored as the fixnum h (the word h * 4). The runtime's symbol table places and
// finds symbols by this same value.
inline constexpr std::uint32_t kNameHashBasis = 0x011C9DC5;  // 0x811C9DC5 cut to 29 bits
inline constexpr std::uint32_t kNameHashPrime = 0x01000193;
inline constexpr std::uint32_t kNameHashMask = 0x1FFFFFFF;

constexpr std::uint32_t name_hash_value(std::u32string_view code_points) {
  std::uint32_t h = kNameHashBasis;
  for (char32_t c : code_points)
    h = ((h ^ static_cast<std::uint32_t>(c)) * kNameHashPrime) & kNameHashMask;
  return h;
}
constexpr std::uint32_t name_hash_value(std::string_view ascii) {
  std::uint32_t h = kNameHashBasis;
  for (char c : ascii) h = ((h ^ static_cast<unsigned char>(c)) * kNameHashPrime) & kNameHashMask;
  return h;
}
constexpr Word name_hash(std::string_view ascii) {
  return fixnum(name_hash_value(ascii));
}
static_assert(name_hash_value("") == 0x011C9DC5);
static_assert(name_hash_value("some01") == 0x07CDA846);
static_assert(name_hash("some01").bits() == 0x1F36A118);

// ---------------------------------------------------------------------------------------------
// Symbol records (five words), kept with the link descriptor's data.
//
//            as stored                         after linking
//   word 1   address of the next record/null  symbol header 0x2046 (32 bytes, subtype 8, perm.)
//   word 2   address of the name string       the name string's reference (address + 1)
//   word 3   0                                the name's hash, copied from the cell's primitive
//   word 4   0                                chain word of the runtime's symbol table
//   word 5   address of the global cell       unchanged
struct SymbolRecord {
  std::uint64_t first;  // next record, then the symbol header
  std::uint64_t name;   // name string address, then its reference
  Word hash;
  Word chain;
  GlobalCell* cell;
};
static_assert(sizeof(SymbolRecord) == 40);
static_assert(offsetof(SymbolRecord, name) == 8);
static_assert(offsetof(SymbolRecord, hash) == 16);
static_assert(offsetof(SymbolRecord, chain) == 24);
static_assert(offsetof(SymbolRecord, cell) == 32);
inline constexpr std::uint64_t kSymbolHeader =
    make_header(HeadTag::kPermanent, Subtype::kSymbol, 32);
static_assert(kSymbolHeader == 0x2046);

// ---------------------------------------------------------------------------------------------
// Link descriptor (40 bytes) and its linker table.
struct LinkerRow {
  void* link;  // a LinkFunction before start-up; the descriptor it returned afterwards
  Word flags;  // copied into element 3 of each module's descriptor vector unless false
};
static_assert(sizeof(LinkerRow) == 16);

struct LinkDescriptor {
  std::int32_t version;  // kRuntimeVersion; kNoDescriptor stops the walk
  std::int32_t kind;     // kKindLink
  const char* name;
  SymbolRecord* symbol_list;  // first of the descriptor's symbol records, or null
  void* keyword_list;         // null: no keywords
  LinkerRow* linker_table;    // rows ended by a null link word
};
static_assert(sizeof(LinkDescriptor) == 40);
static_assert(offsetof(LinkDescriptor, kind) == 4);
static_assert(offsetof(LinkDescriptor, name) == 8);
static_assert(offsetof(LinkDescriptor, symbol_list) == 16);
static_assert(offsetof(LinkDescriptor, keyword_list) == 24);
static_assert(offsetof(LinkDescriptor, linker_table) == 32);

// Module flags (offset 32 of the module descriptor).
inline constexpr std::uint32_t kModuleFetchHostLabels = 1u << 0;  // host labels come from the
                                                                  // host functions at link time
inline constexpr std::uint32_t kModuleFixedUp = 1u << 1;          // set by the runtime

// Module descriptor (224 bytes).
struct ModuleDescriptor {
  std::int32_t version;              //   0: kRuntimeVersion
  std::int32_t kind;                 //   4: kKindModule
  std::uint32_t check[4];            //   8: layout checks (kModuleLayoutChecks)
  const char* name;                  //  24
  std::uint32_t flags;               //  32
  std::uint32_t zero0;               //  36
  GlobalCell** global_table;         //  40: cells reached by name, or null
  std::uint32_t global_count;        //  48
  std::uint32_t supplied_count;      //  52
  const char* const* global_names;   //  56
  std::uint64_t* symbol_table;       //  64: record addresses, then symbol references
  std::uint32_t symbol_count;        //  72
  std::uint32_t zero1;               //  76
  const char* const* symbol_names;   //  80
  std::uint64_t* keyword_table;      //  88
  std::uint32_t keyword_count;       //  96
  std::uint32_t zero2;               // 100
  const char* const* keyword_names;  // 104
  Word* label_pointer;               // 112: receives the reference of label 0
  struct LabelEntry* label_table;    // 120
  std::uint32_t label_count;         // 128
  std::uint32_t zero3;               // 132
  std::uint64_t* long_form_table;    // 136: long frame descriptors, in label order
  std::uint32_t long_form_words;     // 144
  std::uint32_t zero4;               // 148
  std::uint64_t* pair_table;         // 152: pair constants, three words each
  std::uint32_t pair_count;          // 160
  std::uint32_t zero5;               // 164
  std::uint64_t* sub_table;          // 168: constant addresses, then their references
  std::uint32_t sub_count;           // 176
  std::uint32_t zero6;               // 180
  ModuleHook setup_hook;             // 184
  ModuleHook init_hook;              // 192
  const char* script_line;           // 200
  std::uint64_t reserved;            // 208
  Word descriptor_vector;            // 216: stored reference, then the vector's reference
};
static_assert(sizeof(ModuleDescriptor) == 224);
static_assert(offsetof(ModuleDescriptor, check) == 8);
static_assert(offsetof(ModuleDescriptor, name) == 24);
static_assert(offsetof(ModuleDescriptor, flags) == 32);
static_assert(offsetof(ModuleDescriptor, global_table) == 40);
static_assert(offsetof(ModuleDescriptor, global_count) == 48);
static_assert(offsetof(ModuleDescriptor, supplied_count) == 52);
static_assert(offsetof(ModuleDescriptor, global_names) == 56);
static_assert(offsetof(ModuleDescriptor, symbol_table) == 64);
static_assert(offsetof(ModuleDescriptor, symbol_count) == 72);
static_assert(offsetof(ModuleDescriptor, symbol_names) == 80);
static_assert(offsetof(ModuleDescriptor, keyword_table) == 88);
static_assert(offsetof(ModuleDescriptor, keyword_count) == 96);
static_assert(offsetof(ModuleDescriptor, keyword_names) == 104);
static_assert(offsetof(ModuleDescriptor, label_pointer) == 112);
static_assert(offsetof(ModuleDescriptor, label_table) == 120);
static_assert(offsetof(ModuleDescriptor, label_count) == 128);
static_assert(offsetof(ModuleDescriptor, long_form_table) == 136);
static_assert(offsetof(ModuleDescriptor, long_form_words) == 144);
static_assert(offsetof(ModuleDescriptor, pair_table) == 152);
static_assert(offsetof(ModuleDescriptor, pair_count) == 160);
static_assert(offsetof(ModuleDescriptor, sub_table) == 168);
static_assert(offsetof(ModuleDescriptor, sub_count) == 176);
static_assert(offsetof(ModuleDescriptor, setup_hook) == 184);
static_assert(offsetof(ModuleDescriptor, init_hook) == 192);
static_assert(offsetof(ModuleDescriptor, script_line) == 200);
static_assert(offsetof(ModuleDescriptor, reserved) == 208);
static_assert(offsetof(ModuleDescriptor, descriptor_vector) == 216);

// The descriptor vector: what the runtime keeps of a module at run time.
enum class DescriptorVectorElement : std::size_t {
  kSupplies = 0,  // names under which the module is registered
  kRequires = 1,  // modules initialised first
  kReserved = 2,
  kFlags = 3,      // bit 0: initialise and run at start-up
  kBody = 4,       // the module body procedure
  kDescriptor = 5  // a foreign-pointer object holding the module descriptor's address
};
inline constexpr std::size_t kDescriptorVectorLength = 6;
inline constexpr std::int64_t kRunAtStartup = 1;  // bit 0 of the flags

// ---------------------------------------------------------------------------------------------
// Label entries: four words, laid out as a permanent object whose header is the third word.
//
//   word 1  host label: the label's position in its host function (a block head: the stored
//           reference of the block's name)
//   word 2  host function (0 in a block head)
//   word 3  header: entry label 0x76 + 256 * parameters, return point or resume label 0x7E,
//           block head 2048 * (labels that follow) + 6
//   word 4  entry label: its own reference; return point or resume label: its frame descriptor;
//           block head: the stored reference of the block's information
//
// A label's reference is the address of its header plus 1; label k of a module is the module's
// label pointer plus 32 * k.
struct LabelEntry {
  std::uint64_t host_label;
  HostFunction host;
  std::uint64_t header;
  std::uint64_t info;
};
static_assert(sizeof(LabelEntry) == 32);
static_assert(offsetof(LabelEntry, host) == 8);
static_assert(offsetof(LabelEntry, header) == 16);
static_assert(offsetof(LabelEntry, info) == 24);
inline constexpr std::int64_t kLabelStride = sizeof(LabelEntry);

// The entry of a label reference.
inline LabelEntry* label_entry(Word label) {
  RT_CHECK(label.is_memory_object(), "label_entry of a non-reference");
  return reinterpret_cast<LabelEntry*>(label.bits() - 1 - offsetof(LabelEntry, header));
}
inline Word label_reference(const LabelEntry* entry) {
  return Word::reference_to(&entry->header);
}
// Label k, from the module's label pointer.
constexpr Word label_at(Word label_pointer, std::int64_t k) {
  return Word::from_bits(label_pointer.bits() + static_cast<std::uint64_t>(k * kLabelStride));
}

// ---------------------------------------------------------------------------------------------
// Stored references: the codec. Let t be the word's low two bits and i the word shifted right
// arithmetically by two, cut to 32 bits and read as signed:
//   t = 01, 0 <= i < sub count   sub-table constant i
//   t = 01, i >= sub count       label i - sub count
//   t = 01, i < 0                keyword-table entry -i - 1
//   t = 11, i >= 0               pair constant i (pair-table address + 24 i + 3)
//   t = 11, i < 0                symbol-table entry -i - 1
//   t = 00 or 10                 no reference: a fixnum or special object, left unchanged
// The linker decodes each such word of a module, checks that it lies in range before it writes
// anything of the module, and then resolves it in place.

inline constexpr std::size_t kPairWords = 3;  // a pair constant: header, car, cdr

enum class StoredTarget : std::uint8_t { kNone, kConstant, kLabel, kKeyword, kPair, kSymbol };
struct StoredReference {
  StoredTarget target;
  std::uint32_t index;  // into the target's table; 0 for kNone
  friend constexpr bool operator==(StoredReference, StoredReference) = default;
};

constexpr std::int32_t stored_reference_index(std::uint64_t word) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::int64_t>(word) >> 2));
}

// Encoders.
constexpr std::uint64_t stored_constant(std::int32_t i) {  // t = 01, i >= 0
  return (static_cast<std::uint64_t>(static_cast<std::int64_t>(i)) << 2) | 1;
}
constexpr std::uint64_t stored_symbol(std::int32_t entry) {  // t = 11, i = -entry - 1
  return (static_cast<std::uint64_t>(static_cast<std::int64_t>(-entry - 1)) << 2) | 3;
}
constexpr std::uint64_t stored_keyword(std::int32_t entry) {  // t = 01, i = -entry - 1
  return (static_cast<std::uint64_t>(static_cast<std::int64_t>(-entry - 1)) << 2) | 1;
}
constexpr std::uint64_t stored_pair(std::int32_t i) {  // t = 11, i >= 0
  return (static_cast<std::uint64_t>(static_cast<std::int64_t>(i)) << 2) | 3;
}

// The decoder, for a module of `sub_count` sub-table constants.
constexpr StoredReference decode_stored_reference(std::uint64_t word, std::uint32_t sub_count) {
  const std::int64_t i = stored_reference_index(word);
  const auto negative_entry = static_cast<std::uint32_t>(-(i + 1));
  const auto index = static_cast<std::uint32_t>(i);
  switch (static_cast<Tag>(word & kTagMask)) {
    case Tag::kMemory:
      if (i < 0) return {.target = StoredTarget::kKeyword, .index = negative_entry};
      if (i < sub_count) return {.target = StoredTarget::kConstant, .index = index};
      return {.target = StoredTarget::kLabel, .index = index - sub_count};
    case Tag::kPair:
      if (i < 0) return {.target = StoredTarget::kSymbol, .index = negative_entry};
      return {.target = StoredTarget::kPair, .index = index};
    case Tag::kFixnum:
    case Tag::kSpecial:
      break;
  }
  return {.target = StoredTarget::kNone, .index = 0};
}

// The words that compiled modules store, and the round trip of every encoder.
static_assert(stored_constant(0) == 1 && stored_constant(1) == 5 && stored_constant(2) == 9);
static_assert(stored_constant(4) == 17);
static_assert(static_cast<std::int64_t>(stored_symbol(0)) == -1);
static_assert(static_cast<std::int64_t>(stored_symbol(1)) == -5);
static_assert(decode_stored_reference(stored_constant(2), 3) ==
              StoredReference{StoredTarget::kConstant, 2});
static_assert(decode_stored_reference(stored_constant(3 + 7), 3) ==
              StoredReference{StoredTarget::kLabel, 7});
static_assert(decode_stored_reference(stored_keyword(4), 3) ==
              StoredReference{StoredTarget::kKeyword, 4});
static_assert(decode_stored_reference(stored_pair(5), 3) ==
              StoredReference{StoredTarget::kPair, 5});
static_assert(decode_stored_reference(stored_symbol(1), 3) ==
              StoredReference{StoredTarget::kSymbol, 1});
static_assert(decode_stored_reference(stored_symbol(0x7FFFFFFF), 3) ==
              StoredReference{StoredTarget::kSymbol, 0x7FFFFFFF});
static_assert(decode_stored_reference(fixnum(-1).bits(), 3).target == StoredTarget::kNone);
static_assert(decode_stored_reference(kFalse.bits(), 3).target == StoredTarget::kNone);

// The entries of the table that `target` indexes in `module`.
constexpr std::uint32_t stored_target_entries(const ModuleDescriptor& module, StoredTarget target) {
  switch (target) {
    case StoredTarget::kConstant:
      return module.sub_count;
    case StoredTarget::kLabel:
      return module.label_count;
    case StoredTarget::kKeyword:
      return module.keyword_count;
    case StoredTarget::kPair:
      return module.pair_count;
    case StoredTarget::kSymbol:
      return module.symbol_count;
    case StoredTarget::kNone:
      break;
  }
  return 0;
}
// Whether what `ref` stands for exists in `module` (no reference always does).
constexpr bool stored_reference_in_range(const ModuleDescriptor& module, StoredReference ref) {
  return ref.target == StoredTarget::kNone || ref.index < stored_target_entries(module, ref.target);
}

// What a stored word of `module` resolves to, once its sub, symbol and keyword tables hold
// references (the linker turns them first). The word must be in range.
inline std::uint64_t resolve_stored_reference(const ModuleDescriptor& module, std::uint64_t word) {
  const StoredReference ref = decode_stored_reference(word, module.sub_count);
  RT_CHECK(stored_reference_in_range(module, ref), "a stored reference out of range");
  switch (ref.target) {
    case StoredTarget::kNone:
      break;
    case StoredTarget::kConstant:
      return module.sub_table[ref.index];
    case StoredTarget::kLabel:
      return label_reference(&module.label_table[ref.index]).bits();
    case StoredTarget::kKeyword:
      return module.keyword_table[ref.index];
    case StoredTarget::kPair:
      return reinterpret_cast<std::uintptr_t>(&module.pair_table[kPairWords * ref.index]) |
             static_cast<std::uint64_t>(Tag::kPair);
    case StoredTarget::kSymbol:
      return module.symbol_table[ref.index];
  }
  return word;
}

}  // namespace rt
