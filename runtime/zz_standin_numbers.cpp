// Temporary stand-in, until the heap, symbols and core areas provide the real code: only what
// generic arithmetic, printing and the numbers and io modules need.
//  - heap: a bump allocator over chunks that are never freed or collected;
//  - symbols: symbol_name reads a linked symbol's name string; procedure_name knows no name;
//  - the runtime library's symbol records of the rtnumbers and rtio globals;
//  - the machine's unwind service, which nothing here reaches yet.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "heap.h"
#include "print.h"
#include "symbols.h"

namespace rt::heap {

namespace {
constexpr std::size_t kChunkWords = std::size_t{1} << 17;
std::vector<std::unique_ptr<Word[]>> chunks;
Word* next = nullptr;
Word* end = nullptr;
bool stress_mode = false;
}  // namespace

void initialize(ProcessorState& /*ps*/, std::size_t /*max_bytes*/, bool stress) {
  stress_mode = stress;
}
void set_stress(ProcessorState& /*ps*/, bool stress) {
  stress_mode = stress;
}
bool stress() {
  return stress_mode;
}
void shutdown(ProcessorState& /*ps*/) {}

Word allocate(ProcessorState& /*ps*/, Subtype subtype, std::size_t body_bytes) {
  const std::size_t words = 1 + (body_bytes + 7) / 8;
  if (next == nullptr || static_cast<std::size_t>(end - next) < words) {
    const std::size_t size = words > kChunkWords ? words : kChunkWords;
    chunks.push_back(std::make_unique<Word[]>(size));
    next = chunks.back().get();
    end = next + size;
  }
  Word* header = next;
  next += words;
  header[0] = Word::from_bits(make_header(HeadTag::kMovable, subtype, body_bytes));
  std::memset(static_cast<void*>(header + 1), 0, (words - 1) * sizeof(Word));
  const auto tag = subtype == Subtype::kPair ? Tag::kPair : Tag::kMemory;
  return Word::from_bits(reinterpret_cast<std::uintptr_t>(header) |
                         static_cast<std::uint64_t>(tag));
}

Word make_flonum(ProcessorState& ps, double d) {
  const Word flonum = allocate(ps, Subtype::kFlonum, sizeof(double));
  flonum.body()[0] = Word::from_bits(std::bit_cast<std::uint64_t>(d));
  return flonum;
}

Root::Root(Word* slot) : slot_(slot) {}
Root::~Root() = default;

}  // namespace rt::heap

namespace rt::symbols {

std::string symbol_name(Word symbol) {
  // A linked symbol's first body word is its name string's reference.
  std::string name;
  print::append(name, symbol.body()[0], print::Form::kDisplay);
  return name;
}

std::optional<std::string> procedure_name(Word /*procedure*/) {
  return std::nullopt;
}

}  // namespace rt::symbols

extern "C" {
extern rt::GlobalCell ___G__2b_;
extern rt::GlobalCell ___G__2d_;
extern rt::GlobalCell ___G__3c__3d_;
extern rt::GlobalCell ___G_rtnumbers_23_;
extern rt::GlobalCell ___G_newline;
extern rt::GlobalCell ___G_write;
extern rt::GlobalCell ___G_display;
extern rt::GlobalCell ___G_rtio_23_;
}

namespace {

alignas(8) auto name_plus = rt::make_permanent_string("+");
alignas(8) auto name_minus = rt::make_permanent_string("-");
alignas(8) auto name_less_or_equal = rt::make_permanent_string("<=");
alignas(8) auto name_rtnumbers = rt::make_permanent_string("rtnumbers#");
alignas(8) auto name_newline = rt::make_permanent_string("newline");
alignas(8) auto name_write = rt::make_permanent_string("write");
alignas(8) auto name_display = rt::make_permanent_string("display");
alignas(8) auto name_rtio = rt::make_permanent_string("rtio#");

template <class Name>
rt::SymbolRecord record(const Name& name, rt::GlobalCell& cell) {
  return {.first = 0,
          .name = reinterpret_cast<std::uintptr_t>(&name),
          .hash = rt::Word(),
          .chain = rt::Word(),
          .cell = &cell};
}

}  // namespace

extern "C" {
alignas(8) rt::SymbolRecord ___S__2b_ = record(name_plus, ___G__2b_);
alignas(8) rt::SymbolRecord ___S__2d_ = record(name_minus, ___G__2d_);
alignas(8) rt::SymbolRecord ___S__3c__3d_ = record(name_less_or_equal, ___G__3c__3d_);
alignas(8) rt::SymbolRecord ___S_rtnumbers_23_ = record(name_rtnumbers, ___G_rtnumbers_23_);
alignas(8) rt::SymbolRecord ___S_newline = record(name_newline, ___G_newline);
alignas(8) rt::SymbolRecord ___S_write = record(name_write, ___G_write);
alignas(8) rt::SymbolRecord ___S_display = record(name_display, ___G_display);
alignas(8) rt::SymbolRecord ___S_rtio_23_ = record(name_rtio, ___G_rtio_23_);
}

extern "C" void ___unwind_c_stack_to_trampoline() {
  std::fputs("stand-in: no trampoline to unwind to\n", stderr);
  std::abort();
}
