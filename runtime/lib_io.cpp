// The runtime library's module rtio: the console procedures newline, write and display.
//
// Its body rtio# binds the value words of the procedures' globals; its setup hook binds their
// primitive words to the same procedures. newline takes no argument, write and display one; each
// appends to the console port (which may raise the write error) and returns void.
#include <array>
#include <cstdint>
#include <string>

#include "console.h"
#include "library_module.h"
#include "print.h"
#include "rt/host.h"
#include "rt/layout.h"
#include "rt/processor.h"
#include "rt/value.h"

extern "C" {

// The module's globals: unbound, the name's hash in the primitive word, until linked and set up.
constinit rt::GlobalCell ___G_newline = {
    .value = rt::kUnbound, .primitive = rt::name_hash("newline"), .next = nullptr};
constinit rt::GlobalCell ___G_write = {
    .value = rt::kUnbound, .primitive = rt::name_hash("write"), .next = nullptr};
constinit rt::GlobalCell ___G_display = {
    .value = rt::kUnbound, .primitive = rt::name_hash("display"), .next = nullptr};
constinit rt::GlobalCell ___G_rtio_23_ = {
    .value = rt::kUnbound, .primitive = rt::name_hash("rtio#"), .next = nullptr};

// Their symbol records, kept with the runtime library's link descriptor.
extern rt::SymbolRecord ___S_rtio_23_;
extern rt::SymbolRecord ___S_newline;
extern rt::SymbolRecord ___S_write;
extern rt::SymbolRecord ___S_display;

// One host function per procedure.
void ___H_rtio_23_(rt::ProcessorState* ps);
void ___H_newline(rt::ProcessorState* ps);
void ___H_write(rt::ProcessorState* ps);
void ___H_display(rt::ProcessorState* ps);

}  // extern "C"

namespace {

using rt::library::Binding;

// Symbol-table entries: the module's name first.
enum SymbolEntry : std::int32_t {
  kSymbolBody = rt::library::kModuleNameSymbol,  // rtio#
  kSymbolNewline = 1,
  kSymbolWrite = 2,
  kSymbolDisplay = 3,
  kSymbolCount = 4,
};

// Labels: a block head and an entry label per procedure.
enum Label : std::int32_t {
  kBodyHead = 0,
  kBodyEntry = 1,
  kNewlineHead = 2,
  kNewlineEntry = 3,
  kWriteHead = 4,
  kWriteEntry = 5,
  kDisplayHead = 6,
  kDisplayEntry = 7,
  kLabelCount = 8,
};

constexpr std::int64_t kBodyParameters = 0;
constexpr std::int64_t kNewlineParameters = 0;
constexpr std::int64_t kPrintParameters = 1;

alignas(8) std::array<std::uint64_t, kSymbolCount> ___symtbl = {};
constexpr std::array<rt::SymbolRecord*, kSymbolCount> kSymbolRecords = {
    &___S_rtio_23_, &___S_newline, &___S_write, &___S_display};

alignas(8) rt::library::ModuleConstants constants = rt::library::module_constants(kBodyEntry);
alignas(8) std::array<std::uint64_t, rt::library::kConstantCount> ___subtbl =
    rt::library::sub_table_of(constants);

// The label pointer: the reference of label 0, stored by the runtime.
alignas(8) rt::Word ___lp;

constinit std::array<rt::LabelEntry, kLabelCount> ___lbltbl = {
    rt::library::block_head(kSymbolBody),                         // kBodyHead
    rt::library::entry_label(&___H_rtio_23_, kBodyParameters),    // kBodyEntry
    rt::library::block_head(kSymbolNewline),                      // kNewlineHead
    rt::library::entry_label(&___H_newline, kNewlineParameters),  // kNewlineEntry
    rt::library::block_head(kSymbolWrite),                        // kWriteHead
    rt::library::entry_label(&___H_write, kPrintParameters),      // kWriteEntry
    rt::library::block_head(kSymbolDisplay),                      // kDisplayHead
    rt::library::entry_label(&___H_display, kPrintParameters),    // kDisplayEntry
};

// The globals that hold the module's procedures.
constexpr Binding kBody = {.cell = &___G_rtio_23_, .entry = kBodyEntry};
constexpr std::array<Binding, 3> kProcedures = {{
    {.cell = &___G_newline, .entry = kNewlineEntry},
    {.cell = &___G_write, .entry = kWriteEntry},
    {.cell = &___G_display, .entry = kDisplayEntry},
}};

rt::Word label(std::int32_t k) {
  return rt::label_at(___lp, k);
}

std::uint64_t ___setup_mod() {
  rt::library::bind(___lp, {&kBody, 1}, &rt::GlobalCell::primitive);
  rt::library::bind(___lp, kProcedures, &rt::GlobalCell::primitive);
  return rt::library::kHookSuccess;
}
std::uint64_t ___init_mod() {
  rt::library::bind(___lp, {&kBody, 1}, &rt::GlobalCell::value);
  return rt::library::kHookSuccess;
}

constinit rt::ModuleDescriptor ___module_descr = rt::library::module_descriptor({
    .name = "rtio",
    .symbol_table = ___symtbl,
    .label_pointer = &___lp,
    .label_table = ___lbltbl,
    .sub_table = ___subtbl,
    .setup_hook = ___setup_mod,
    .init_hook = ___init_mod,
});

// Prints R1 to the console in the given form.
rt::Word print_argument(rt::ProcessorState& ps, rt::print::Form form) {
  rt::console::write(rt::print::to_string(ps.r1, form));
  return rt::kVoid;
}

}  // namespace

extern "C" {

void* ___LNK_rtio(rt::GlobalState* /*gs*/) {
  rt::library::fill_symbol_table(___symtbl, kSymbolRecords);
  return &___module_descr;
}

// rtio#, the module body: binds the procedures' globals, returns void.
void ___H_rtio_23_(rt::ProcessorState* ps) {
  rt::library::run_procedure(ps, label(kBodyEntry), kBodyParameters, [](rt::ProcessorState&) {
    rt::library::bind(___lp, kProcedures, &rt::GlobalCell::value);
    return rt::kVoid;
  });
}

void ___H_newline(rt::ProcessorState* ps) {
  rt::library::run_procedure(ps, label(kNewlineEntry), kNewlineParameters, [](rt::ProcessorState&) {
    rt::console::write("\n");
    return rt::kVoid;
  });
}

void ___H_write(rt::ProcessorState* ps) {
  rt::library::run_procedure(ps, label(kWriteEntry), kPrintParameters, [](rt::ProcessorState& p) {
    return print_argument(p, rt::print::Form::kWrite);
  });
}

void ___H_display(rt::ProcessorState* ps) {
  rt::library::run_procedure(ps, label(kDisplayEntry), kPrintParameters, [](rt::ProcessorState& p) {
    return print_argument(p, rt::print::Form::kDisplay);
  });
}

}  // extern "C"
