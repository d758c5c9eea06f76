// The symbol table is a fixed array of buckets; a bucket holds the first symbol whose hash falls
// in it, each symbol's chain word the next one (the word 0 ends a chain). Symbols are entered at
// the end of their chain, so of two symbols with one name the first entered is the one found.
// The list of globals runs through the cells' next words from first_cell to last_cell; a map
// from cell to symbol answers global_name.
#include "symbols.h"

#include <array>
#include <cstdint>
#include <unordered_map>

#include "heap.h"
#include "text.h"

namespace rt::symbols {

namespace {

// Start-up interns every module's symbols, a few dozen for a small program: 256 buckets keep the
// chains short for thousands, and the table's 2 KiB share a page that start-up writes anyway
// instead of taking pages of their own.
constexpr std::size_t kBucketCount = 256;
constexpr Word kEndOfChain = Word::from_bits(0);

std::array<Word, kBucketCount> buckets{};
GlobalCell* first_cell = nullptr;
GlobalCell* last_cell = nullptr;
std::unordered_map<const GlobalCell*, const SymbolRecord*> symbol_of_cell;

std::size_t bucket_of(Word hash) {
  return (hash.bits() >> kTagBits) % kBucketCount;
}

SymbolRecord* record_of(Word symbol) {
  return reinterpret_cast<SymbolRecord*>(symbol.header_address());
}

// The code points of a symbol's name string.
std::u32string_view name_code_points(const SymbolRecord& record) {
  const Word name = Word::from_bits(record.name);
  const std::size_t length = header_body_bytes(name.header()) / sizeof(char32_t);
  return {reinterpret_cast<const char32_t*>(name.body()), length};
}

bool on_list_of_globals(const GlobalCell* cell) {
  return cell == last_cell || cell->next != nullptr;
}

void append_global(GlobalCell* cell) {
  cell->next = nullptr;
  if (last_cell == nullptr) {
    first_cell = cell;
  } else {
    last_cell->next = cell;
  }
  last_cell = cell;
}

}  // namespace

// The record's hash word already holds its name's hash (the linker's first pass copies it from
// the cell, or works it out from the name string for a record without a cell). A record that is a
// symbol already is left alone, and so is a cell already on the list of globals, so that no chain
// or list can loop. A record without a cell is a symbol without a global.
void intern_record(SymbolRecord* record) {
  if (record->first == kSymbolHeader) return;
  record->first = kSymbolHeader;
  record->name = Word::reference_to(reinterpret_cast<const void*>(record->name)).bits();
  record->chain = kEndOfChain;

  const Word symbol = Word::reference_to(record);
  Word* link = &buckets[bucket_of(record->hash)];
  while (*link != kEndOfChain) link = &record_of(*link)->chain;
  *link = symbol;

  if (record->cell != nullptr && !on_list_of_globals(record->cell)) {
    append_global(record->cell);
    symbol_of_cell.emplace(record->cell, record);
  }
}

namespace {

// The symbol whose name has these code points and this hash (name_hash_value's), or false.
Word find_code_points(std::u32string_view code_points, Word hash) {
  for (Word s = buckets[bucket_of(hash)]; s != kEndOfChain; s = record_of(s)->chain) {
    const SymbolRecord& record = *record_of(s);
    if (record.hash == hash && name_code_points(record) == code_points) return s;
  }
  return kFalse;
}

}  // namespace

Word find(std::string_view name) {
  const std::optional<std::u32string> code_points = text::decode_utf8(name);
  if (!code_points) return kFalse;
  return find_code_points(*code_points, fixnum(name_hash_value(*code_points)));
}

// A new symbol is a permanent string and a permanent symbol object written as a stored record, so
// that interning turns it into the symbol like any record of a symbol list.
Word symbol_named(std::u32string_view code_points) {
  const Word hash = fixnum(name_hash_value(code_points));
  if (const Word existing = find_code_points(code_points, hash); !existing.is_false()) {
    return existing;
  }
  const Word string =
      heap::allocate_permanent(Subtype::kString, sizeof(std::uint32_t) * code_points.size());
  auto* characters = reinterpret_cast<std::uint32_t*>(string.body());
  for (std::size_t i = 0; i < code_points.size(); ++i) characters[i] = code_points[i];

  constexpr std::size_t kSymbolBodyBytes = sizeof(SymbolRecord) - sizeof(std::uint64_t);
  const Word symbol = heap::allocate_permanent(Subtype::kSymbol, kSymbolBodyBytes);
  auto* record = reinterpret_cast<SymbolRecord*>(symbol.header_address());
  record->first = 0;
  record->name = reinterpret_cast<std::uintptr_t>(string.header_address());
  record->hash = hash;
  record->chain = Word{};
  record->cell = nullptr;
  intern_record(record);
  return symbol;
}

GlobalCell* find_global(std::string_view name) {
  const Word symbol = find(name);
  return symbol.is_false() ? nullptr : record_of(symbol)->cell;
}

GlobalCell* first_global() {
  return first_cell;
}

GlobalCell* last_global() {
  return last_cell;
}

std::string symbol_name(Word symbol) {
  std::string out;
  for (char32_t c : name_code_points(*record_of(symbol))) text::append_utf8(out, c);
  return out;
}

std::optional<std::string> global_name(const GlobalCell* cell) {
  const auto found = symbol_of_cell.find(cell);
  if (found == symbol_of_cell.end()) return std::nullopt;
  return symbol_name(Word::reference_to(found->second));
}

namespace {

bool is_label_header(std::uint64_t header) {
  return header_head_tag(header) == HeadTag::kPermanent &&
         (header_has_subtype(header, Subtype::kProcedure) ||
          header_has_subtype(header, Subtype::kReturn));
}

// The name in the block head of a label's block, if it names a symbol. The walk back stops at
// the first entry that is neither a label nor a block head: within a linked label table, which
// opens with a block head (the linker refuses any other), at the label's own block head.
std::optional<std::string> block_name(Word label) {
  const LabelEntry* entry = label_entry(label);
  while (is_label_header(entry->header)) --entry;
  if (!header_has_subtype(entry->header, Subtype::kVector)) return std::nullopt;
  const Word name = Word::from_bits(entry->host_label);
  if (!name.has_subtype(Subtype::kSymbol)) return std::nullopt;
  return symbol_name(name);
}

}  // namespace

std::optional<std::string> procedure_name(Word procedure) {
  if (!procedure.is_procedure()) return std::nullopt;
  const Word label = procedure.entry_label();
  if (label.is_memory_object() && is_label_header(label.header())) {
    if (std::optional<std::string> name = block_name(label)) return name;
  }
  for (const GlobalCell* cell = first_cell; cell != nullptr; cell = cell->next) {
    if (cell->value == procedure) return global_name(cell);
  }
  return std::nullopt;
}

}  // namespace rt::symbols
