// The runtime library's module rtnumbers: the generic operators +, - and <=.
//
// Its body rtnumbers# binds the value words of the operators' globals to their procedures; its
// setup hook binds their primitive words to the same procedures, so that after the library has
// run an operator holds its primitive (value word == primitive word) until the program rebinds
// it. The procedures take exactly two arguments and leave the work to the generic arithmetic.
#include <array>
#include <cstdint>

#include "arith.h"
#include "library_module.h"
#include "rt/host.h"
#include "rt/layout.h"
#include "rt/processor.h"
#include "rt/value.h"

extern "C" {

// The module's globals: unbound, the name's hash in the primitive word, until linked and set up.
constinit rt::GlobalCell ___G__2b_ = {
    .value = rt::kUnbound, .primitive = rt::name_hash("+"), .next = nullptr};
constinit rt::GlobalCell ___G__2d_ = {
    .value = rt::kUnbound, .primitive = rt::name_hash("-"), .next = nullptr};
constinit rt::GlobalCell ___G__3c__3d_ = {
    .value = rt::kUnbound, .primitive = rt::name_hash("<="), .next = nullptr};
constinit rt::GlobalCell ___G_rtnumbers_23_ = {
    .value = rt::kUnbound, .primitive = rt::name_hash("rtnumbers#"), .next = nullptr};

// Their symbol records, kept with the runtime library's link descriptor.
extern rt::SymbolRecord ___S_rtnumbers_23_;
extern rt::SymbolRecord ___S__2b_;
extern rt::SymbolRecord ___S__2d_;
extern rt::SymbolRecord ___S__3c__3d_;

// One host function per procedure.
void ___H_rtnumbers_23_(rt::ProcessorState* ps);
void ___H__2b_(rt::ProcessorState* ps);
void ___H__2d_(rt::ProcessorState* ps);
void ___H__3c__3d_(rt::ProcessorState* ps);

}  // extern "C"

namespace {

using rt::library::Binding;

// Symbol-table entries: the module's name first.
enum SymbolEntry : std::int32_t {
  kSymbolBody = rt::library::kModuleNameSymbol,  // rtnumbers#
  kSymbolPlus = 1,
  kSymbolMinus = 2,
  kSymbolLessOrEqual = 3,
  kSymbolCount = 4,
};

// Labels: a block head and an entry label per procedure.
enum Label : std::int32_t {
  kBodyHead = 0,
  kBodyEntry = 1,
  kPlusHead = 2,
  kPlusEntry = 3,
  kMinusHead = 4,
  kMinusEntry = 5,
  kLessOrEqualHead = 6,
  kLessOrEqualEntry = 7,
  kLabelCount = 8,
};

constexpr std::int64_t kBodyParameters = 0;
constexpr std::int64_t kOperatorParameters = 2;

alignas(8) std::array<std::uint64_t, kSymbolCount> ___symtbl = {};
constexpr std::array<rt::SymbolRecord*, kSymbolCount> kSymbolRecords = {
    &___S_rtnumbers_23_, &___S__2b_, &___S__2d_, &___S__3c__3d_};

alignas(8) rt::library::ModuleConstants constants = rt::library::module_constants(kBodyEntry);
alignas(8) std::array<std::uint64_t, rt::library::kConstantCount> ___subtbl =
    rt::library::sub_table_of(constants);

// The label pointer: the reference of label 0, stored by the runtime.
alignas(8) rt::Word ___lp;

constinit std::array<rt::LabelEntry, kLabelCount> ___lbltbl = {
    rt::library::block_head(kSymbolBody),                            // kBodyHead
    rt::library::entry_label(&___H_rtnumbers_23_, kBodyParameters),  // kBodyEntry
    rt::library::block_head(kSymbolPlus),                            // kPlusHead
    rt::library::entry_label(&___H__2b_, kOperatorParameters),       // kPlusEntry
    rt::library::block_head(kSymbolMinus),                           // kMinusHead
    rt::library::entry_label(&___H__2d_, kOperatorParameters),       // kMinusEntry
    rt::library::block_head(kSymbolLessOrEqual),                     // kLessOrEqualHead
    rt::library::entry_label(&___H__3c__3d_, kOperatorParameters),   // kLessOrEqualEntry
};

// The globals that hold the module's procedures.
constexpr Binding kBody = {.cell = &___G_rtnumbers_23_, .entry = kBodyEntry};
constexpr std::array<Binding, 3> kOperators = {{
    {.cell = &___G__2b_, .entry = kPlusEntry},
    {.cell = &___G__2d_, .entry = kMinusEntry},
    {.cell = &___G__3c__3d_, .entry = kLessOrEqualEntry},
}};

rt::Word label(std::int32_t k) {
  return rt::label_at(___lp, k);
}

std::uint64_t ___setup_mod() {
  rt::library::bind(___lp, {&kBody, 1}, &rt::GlobalCell::primitive);
  rt::library::bind(___lp, kOperators, &rt::GlobalCell::primitive);
  return rt::library::kHookSuccess;
}
std::uint64_t ___init_mod() {
  rt::library::bind(___lp, {&kBody, 1}, &rt::GlobalCell::value);
  return rt::library::kHookSuccess;
}

constinit rt::ModuleDescriptor ___module_descr = rt::library::module_descriptor({
    .name = "rtnumbers",
    .symbol_table = ___symtbl,
    .label_pointer = &___lp,
    .label_table = ___lbltbl,
    .sub_table = ___subtbl,
    .setup_hook = ___setup_mod,
    .init_hook = ___init_mod,
});

}  // namespace

extern "C" {

void* ___LNK_rtnumbers(rt::GlobalState* /*gs*/) {
  rt::library::fill_symbol_table(___symtbl, kSymbolRecords);
  return &___module_descr;
}

// rtnumbers#, the module body: binds the operators' globals, returns void.
void ___H_rtnumbers_23_(rt::ProcessorState* ps) {
  rt::library::run_procedure(ps, label(kBodyEntry), kBodyParameters, [](rt::ProcessorState&) {
    rt::library::bind(___lp, kOperators, &rt::GlobalCell::value);
    return rt::kVoid;
  });
}

void ___H__2b_(rt::ProcessorState* ps) {
  rt::library::run_procedure(ps, label(kPlusEntry), kOperatorParameters,
                             [](rt::ProcessorState& p) { return rt::arith::add(p, p.r1, p.r2); });
}

void ___H__2d_(rt::ProcessorState* ps) {
  rt::library::run_procedure(
      ps, label(kMinusEntry), kOperatorParameters,
      [](rt::ProcessorState& p) { return rt::arith::subtract(p, p.r1, p.r2); });
}

void ___H__3c__3d_(rt::ProcessorState* ps) {
  rt::library::run_procedure(
      ps, label(kLessOrEqualEntry), kOperatorParameters,
      [](rt::ProcessorState& p) { return rt::boolean(rt::arith::less_or_equal(p.r1, p.r2)); });
}

}  // extern "C"
