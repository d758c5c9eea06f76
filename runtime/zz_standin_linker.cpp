// TEMPORARY STAND-IN for the linker's neighbours, until their own code is merged: the heap's
// permanent objects and set-up, the console's set-up and flush, the machine's set-up and calls,
// and the runtime library's modules and cells. The lead deletes this file at merge.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "print.h"
#include "heap.h"
#include "machine.h"
#include "rt/host.h"
#include "runtime.h"


namespace rt::print {
std::string to_string(Word, Form) { return "?"; }
}  // namespace rt::print

namespace rt::console {

void initialize(int /*fd*/) {}
bool flush(std::string* /*error*/) {
  return true;
}

}  // namespace rt::console



namespace {
rt::LinkDescriptor no_descriptor = {.version = rt::kNoDescriptor,
                                    .kind = rt::kKindModule,
                                    .name = nullptr,
                                    .symbol_list = nullptr,
                                    .keyword_list = nullptr,
                                    .linker_table = nullptr};
constexpr rt::GlobalCell unbound_cell(std::string_view name) {
  return {.value = rt::kUnbound, .primitive = rt::name_hash(name), .next = nullptr};
}
}  // namespace

extern "C" {
void* ___LNK_rtnumbers(rt::GlobalState* /*state*/) {
  return &no_descriptor;
}
void* ___LNK_rtio(rt::GlobalState* /*state*/) {
  return &no_descriptor;
}
alignas(8) rt::GlobalCell ___G__2b_ = unbound_cell("+");
alignas(8) rt::GlobalCell ___G__2d_ = unbound_cell("-");
alignas(8) rt::GlobalCell ___G__3c__3d_ = unbound_cell("<=");
alignas(8) rt::GlobalCell ___G_rtnumbers_23_ = unbound_cell("rtnumbers#");
alignas(8) rt::GlobalCell ___G_newline = unbound_cell("newline");
alignas(8) rt::GlobalCell ___G_write = unbound_cell("write");
alignas(8) rt::GlobalCell ___G_display = unbound_cell("display");
alignas(8) rt::GlobalCell ___G_rtio_23_ = unbound_cell("rtio#");
}
