// The runtime library's module rtnumbers: the generic operators +, - and <=.
//
// Its body rtnumbers# binds the value words of the operators' globals to their procedures; its
// setup hook binds their primitive words to the same procedures, so that after the library has
// run an operator holds its primitive (value word == primitive word) until the program rebinds
// it. The procedures take exactly two arguments and leave the work to the generic arithmetic.
#include <cstddef>
#include <cstdint>

#include "arith.h"
#include "library/library.h"
#include "library/procedure.h"
#include "rt/layout.h"
#include "rt/library_globals.h"
#include "rt/module_data.h"
#include "rt/processor.h"
#include "rt/value.h"

extern "C" {

// The module's globals: unbound, the name's hash in the primitive word, until linked and set up.
constinit rt::GlobalCell ___G__2b_ = rt::module_data::unbound_cell("+");
constinit rt::GlobalCell ___G__2d_ = rt::module_data::unbound_cell("-");
constinit rt::GlobalCell ___G__3c__3d_ = rt::module_data::unbound_cell("<=");
constinit rt::GlobalCell ___G_rtnumbers_23_ = rt::module_data::unbound_cell("rtnumbers#");

// One host function per procedure.
void ___H_rtnumbers_23_(rt::ProcessorState* ps);
void ___H__2b_(rt::ProcessorState* ps);
void ___H__2d_(rt::ProcessorState* ps);
void ___H__3c__3d_(rt::ProcessorState* ps);

}  // extern "C"

namespace {

// The procedures, in the order of the symbol table and the label table.
enum Procedure : std::size_t { kBody = rt::library::kBody, kPlus, kMinus, kLessOrEqual, kCount };

constexpr std::int64_t kOperatorParameters = 2;

constinit rt::library::Module<kCount> rtnumbers({
    .name = "rtnumbers",
    .procedures = {{
        {.symbol = &___S_rtnumbers_23_, .host = ___H_rtnumbers_23_, .parameters = 0},
        {.symbol = &___S__2b_, .host = ___H__2b_, .parameters = kOperatorParameters},
        {.symbol = &___S__2d_, .host = ___H__2d_, .parameters = kOperatorParameters},
        {.symbol = &___S__3c__3d_, .host = ___H__3c__3d_, .parameters = kOperatorParameters},
    }},
    .setup_hook = [] { return rtnumbers.setup(); },
    .init_hook = [] { return rtnumbers.init(); },
});

}  // namespace

extern "C" {

void* ___LNK_rtnumbers(rt::GlobalState* /*gs*/) {
  return rtnumbers.link();
}

// rtnumbers#, the module body: binds the operators' globals, returns void.
void ___H_rtnumbers_23_(rt::ProcessorState* ps) {
  rtnumbers.run_body(ps);
}

void ___H__2b_(rt::ProcessorState* ps) {
  rtnumbers.run(ps, kPlus, [](rt::ProcessorState& p) { return rt::arith::add(p, p.r1, p.r2); });
}

void ___H__2d_(rt::ProcessorState* ps) {
  rtnumbers.run(ps, kMinus,
                [](rt::ProcessorState& p) { return rt::arith::subtract(p, p.r1, p.r2); });
}

void ___H__3c__3d_(rt::ProcessorState* ps) {
  rtnumbers.run(ps, kLessOrEqual, [](rt::ProcessorState& p) {
    return rt::boolean(rt::arith::less_or_equal(p.r1, p.r2));
  });
}

}  // extern "C"
