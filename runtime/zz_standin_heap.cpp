// Temporary stand-in for the list of globals of symbols.h, until the symbols area provides it.
// Only what the heap and its tests use: interning a record appends its cell to the list.
#include "symbols.h"

namespace rt::symbols {

namespace {
GlobalCell* first = nullptr;
GlobalCell* last = nullptr;
}  // namespace

void intern_record(SymbolRecord* record) {
  GlobalCell* cell = record->cell;
  record->hash = cell->primitive;
  record->first = kSymbolHeader;
  record->name += static_cast<std::uint64_t>(Tag::kMemory);
  cell->next = nullptr;
  if (last != nullptr) {
    last->next = cell;
  } else {
    first = cell;
  }
  last = cell;
}

GlobalCell* first_global() {
  return first;
}

GlobalCell* last_global() {
  return last;
}

}  // namespace rt::symbols
