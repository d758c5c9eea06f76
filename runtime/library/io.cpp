// The runtime library's module rtio: the console procedures newline, write and display.
//
// Its body rtio# binds the value words of the procedures' globals; its setup hook binds their
// primitive words to the same procedures. newline takes no argument, write and display one; each
// appends to the console port (which may raise the write error) and returns void.
#include <cstddef>
#include <cstdint>

#include "console.h"
#include "library/library.h"
#include "library/procedure.h"
#include "print.h"
#include "rt/layout.h"
#include "rt/library_globals.h"
#include "rt/module_data.h"
#include "rt/processor.h"
#include "rt/value.h"

extern "C" {

// The module's globals: unbound, the name's hash in the primitive word, until linked and set up.
constinit rt::GlobalCell ___G_newline = rt::module_data::unbound_cell("newline");
constinit rt::GlobalCell ___G_write = rt::module_data::unbound_cell("write");
constinit rt::GlobalCell ___G_display = rt::module_data::unbound_cell("display");
constinit rt::GlobalCell ___G_rtio_23_ = rt::module_data::unbound_cell("rtio#");

// One host function per procedure.
void ___H_rtio_23_(rt::ProcessorState* ps);
void ___H_newline(rt::ProcessorState* ps);
void ___H_write(rt::ProcessorState* ps);
void ___H_display(rt::ProcessorState* ps);

}  // extern "C"

namespace {

// The procedures, in the order of the symbol table and the label table.
enum Procedure : std::size_t { kBody = rt::library::kBody, kNewline, kWrite, kDisplay, kCount };

constexpr std::int64_t kPrintParameters = 1;

constinit rt::library::Module<kCount> rtio({
    .name = "rtio",
    .procedures = {{
        {.symbol = &___S_rtio_23_, .host = ___H_rtio_23_, .parameters = 0},
        {.symbol = &___S_newline, .host = ___H_newline, .parameters = 0},
        {.symbol = &___S_write, .host = ___H_write, .parameters = kPrintParameters},
        {.symbol = &___S_display, .host = ___H_display, .parameters = kPrintParameters},
    }},
    .setup_hook = [] { return rtio.setup(); },
    .init_hook = [] { return rtio.init(); },
});

// Prints R1 to the console in the given form.
rt::Word print_argument(rt::ProcessorState& ps, rt::print::Form form) {
  rt::console::write(rt::print::to_string(ps.r1, form));
  return rt::kVoid;
}

}  // namespace

extern "C" {

void* ___LNK_rtio(rt::GlobalState* /*gs*/) {
  return rtio.link();
}

// rtio#, the module body: binds the procedures' globals, returns void.
void ___H_rtio_23_(rt::ProcessorState* ps) {
  rtio.run_body(ps);
}

void ___H_newline(rt::ProcessorState* ps) {
  rtio.run(ps, kNewline, [](rt::ProcessorState&) {
    rt::console::write("\n");
    return rt::kVoid;
  });
}

void ___H_write(rt::ProcessorState* ps) {
  rtio.run(ps, kWrite,
           [](rt::ProcessorState& p) { return print_argument(p, rt::print::Form::kWrite); });
}

void ___H_display(rt::ProcessorState* ps) {
  rtio.run(ps, kDisplay,
           [](rt::ProcessorState& p) { return print_argument(p, rt::print::Form::kDisplay); });
}

}  // extern "C"
