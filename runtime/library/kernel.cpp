// The runtime library's first module, "rtkernel", written as the compiler emits a module.
//
// Three blocks of labels, one host function each:
//   - the module body `rtkernel#` (labels 0-3): calls this module's own init hook, then runs, in
//     link order, every further registered module whose descriptor vector is flagged to run at
//     start-up, up to linker::modules_to_run(): its init hook, then its body procedure, called
//     with no arguments over the body's own frame; then it returns the void object;
//   - the fifteen handler labels (labels 4-19), in the order of rt::Handler;
//   - the runtime's bottom return point (labels 20-21): the return point of frame size 0 below
//     every frame, whose code stops the trampoline with the result in R1. No live slot is left to
//     mark, so its descriptor takes the long form, the one descriptor of the long-form table.
#include <array>
#include <cstddef>
#include <cstdint>

#include "handlers.h"
#include "library/kernel.h"
#include "library/library.h"
#include "linker.h"
#include "rt/frame.h"
#include "rt/host.h"
#include "rt/layout.h"
#include "rt/module_data.h"
#include "rt/processor.h"
#include "rt/value.h"

extern "C" {
rt::GlobalCell ___G_rtkernel_23_ = rt::module_data::unbound_cell("rtkernel#");

void ___H_rtkernel_23_(rt::ProcessorState* ps);
void ___H_rtkernel_handlers(rt::ProcessorState* ps);
void ___H_rtkernel_bottom(rt::ProcessorState* ps);
void* ___LNK_rtkernel(rt::GlobalState* gs);
}

namespace {

using namespace rt;
using namespace rt::module_data;

// ---------------------------------------------------------------------------------------------
// Labels.

constexpr std::int64_t kBodyHead = 0;      // block `rtkernel#`
constexpr std::int64_t kBodyEntry = 1;     // the body procedure, no parameters
constexpr std::int64_t kBodyResume = 2;    // after the poll before a module body
constexpr std::int64_t kBodyReturn = 3;    // a module body returns here
constexpr std::int64_t kHandlersHead = 4;  // block of the handlers
constexpr std::int64_t kFirstHandler = 5;  // handler h is label 5 + h
constexpr auto kHandlerCount = static_cast<std::int64_t>(Handler::kCount);
constexpr std::int64_t kBottomHead = kFirstHandler + kHandlerCount;  // block of the bottom frame
constexpr std::int64_t kBottomReturn = kBottomHead + 1;              // the bottom return point
constexpr std::int64_t kLabelCount = kBottomReturn + 1;
static_assert(kBottomHead == 20 && kLabelCount == 22);

// Positions in the host functions, 1 for a block's first label.
constexpr std::uint64_t kPositionBodyEntry = 1;
constexpr std::uint64_t kPositionBodyResume = 2;
constexpr std::uint64_t kPositionBodyReturn = 3;
constexpr std::uint64_t kBodyLabels = 3;
constexpr std::uint64_t kBottomLabels = 1;

// The body's frame while it runs the modules: slot 1 its own return point, slot 2 the index of the
// next module to look at (a fixnum); both live. Four words on the stack.
constexpr std::uint64_t kReturnSlot = 1;
constexpr std::uint64_t kNextModuleSlot = 2;
constexpr std::uint64_t kFrameSlots = 2;
constexpr std::uint64_t kFrameWords = frame_length(kFrameSlots);
constexpr std::uint64_t kFrameLive = live_slots(kReturnSlot, kNextModuleSlot);
constexpr std::uint64_t kBodyResumeDescriptor =
    resume_descriptor(kFrameWords, kReturnSlot, kFrameLive);
constexpr std::uint64_t kBodyReturnDescriptor =
    return_point_descriptor(kFrameSlots, kReturnSlot, kFrameLive);

// The module at index 0 is this one, already running.
constexpr std::size_t kKernelModule = 0;
constexpr std::int64_t kFirstModuleToRun = kKernelModule + 1;

// ---------------------------------------------------------------------------------------------
// Module data.

// Symbol table: entry 0 the symbol `rtkernel#`, which names the module.
constexpr std::int32_t kSymbolKernel = kModuleNameSymbol;
constexpr std::uint32_t kSymbolCount = 1;
std::uint64_t ___symtbl[kSymbolCount] = {};

// The usual three constants: the body runs at start-up and requires nothing.
alignas(8) ModuleConstants ___constants = module_constants(kBodyEntry, fixnum(kRunAtStartup));
alignas(8) std::array<std::uint64_t, kConstantCount> ___subtbl = sub_table_of(___constants);

// Long-form table: the bottom return point's descriptor.
constexpr std::uint32_t kLongFormWords = 1;
alignas(8) std::uint64_t ___lftbl[kLongFormWords] = {
    long_frame_descriptor(FrameKind::kReturnPoint, 0, 1)};

constexpr std::array<LabelEntry, kLabelCount> make_label_table() {
  std::array<LabelEntry, kLabelCount> t{};
  t[kBodyHead] = block_head(stored_symbol(kSymbolKernel), kBodyLabels);
  t[kBodyEntry] = entry_label(___H_rtkernel_23_, 0);
  t[kBodyResume] = return_label(___H_rtkernel_23_, kBodyResumeDescriptor);
  t[kBodyReturn] = return_label(___H_rtkernel_23_, kBodyReturnDescriptor);
  t[kHandlersHead] = block_head(kFalse.bits(), kHandlerCount);
  for (std::int64_t h = 0; h < kHandlerCount; ++h) {
    t[kFirstHandler + h] = entry_label(___H_rtkernel_handlers, 0);
  }
  t[kBottomHead] = block_head(kFalse.bits(), kBottomLabels);
  t[kBottomReturn] = return_label(___H_rtkernel_bottom, kStoredLongForm);
  return t;
}
alignas(8) std::array<LabelEntry, kLabelCount> ___lbltbl = make_label_table();

Word ___lp;

Word label(std::int64_t k) {
  return label_at(___lp, k);
}

std::uint64_t ___setup_mod() {
  ___G_rtkernel_23_.primitive = label(kBodyEntry);
  return kHookSuccess;
}
std::uint64_t ___init_mod() {
  ___G_rtkernel_23_.value = label(kBodyEntry);
  return kHookSuccess;
}

alignas(8) ModuleDescriptor ___module_descr = module_descriptor({
    .name = "rtkernel",
    .symbol_table = ___symtbl,
    .label_pointer = &___lp,
    .label_table = ___lbltbl,
    .long_form_table = ___lftbl,
    .sub_table = ___subtbl,
    .setup_hook = ___setup_mod,
    .init_hook = ___init_mod,
});

// ---------------------------------------------------------------------------------------------
// What the body reads of a registered module's descriptor vector.

Word element(Word descriptor_vector, DescriptorVectorElement e) {
  return descriptor_vector.body()[static_cast<std::size_t>(e)];
}

bool runs_at_startup(Word descriptor_vector) {
  const Word flags = element(descriptor_vector, DescriptorVectorElement::kFlags);
  return flags.is_fixnum() && (flags.fixnum_value() & kRunAtStartup) != 0;
}

// Calls the module's init hook; a nonzero result raises an error naming the module.
void initialize_module(Word descriptor_vector) {
  const Word foreign = element(descriptor_vector, DescriptorVectorElement::kDescriptor);
  const auto* descriptor = reinterpret_cast<const ModuleDescriptor*>(foreign.body()[0].bits());
  if (descriptor->init_hook == nullptr) return;
  const std::uint64_t status = descriptor->init_hook();
  if (status != 0) handlers::raise_module_init_failed(descriptor->name, status);
}

// The index of the first module at or after `index` that is to run, or modules_to_run().
std::int64_t next_module_to_run(std::int64_t index) {
  const std::span<const Word> modules = linker::modules();
  const auto count = static_cast<std::int64_t>(linker::modules_to_run());
  while (index < count && !runs_at_startup(modules[static_cast<std::size_t>(index)])) ++index;
  return index;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Host functions.

extern "C" void ___H_rtkernel_23_(ProcessorState* ps) {
  if (answered_host_label_table<kBodyLabels>(ps)) return;
  Registers r = Registers::load(ps);
  Word target = ps->pc;

dispatch:
  switch (label_position(target)) {
    case kPositionBodyEntry:
      goto body_entry;
    case kPositionBodyResume:
      goto body_resume;
    case kPositionBodyReturn:
      goto body_return;
    default:
      RT_CHECK(false, "a label of another host function");
      return;
  }

body_entry:
  if (ps->nargs != 0) return leave_to_handler(ps, r, Handler::kWrongArgCount, label(kBodyEntry));
  r.store(ps);  // the hook is runtime code: the processor state is complete for it
  initialize_module(linker::modules()[kKernelModule]);
  *frame_slot(r.fp, kReturnSlot) = r.r0;
  *frame_slot(r.fp, kNextModuleSlot) = fixnum(kFirstModuleToRun);
  r.fp -= kFrameWords;
  goto run_next_module;

body_return:
run_next_module : {
  Word* const upper = r.fp + kFrameWords;
  const std::int64_t next = next_module_to_run(frame_slot(upper, kNextModuleSlot)->fixnum_value());
  if (next >= static_cast<std::int64_t>(linker::modules_to_run())) {
    r.r0 = *frame_slot(upper, kReturnSlot);
    r.fp = upper;
    r.r1 = kVoid;
    target = r.r0;
    if (label_host(target) == ___H_rtkernel_23_) goto dispatch;
    return leave_to(ps, r, target);
  }
  r.store(ps);  // the hook is runtime code: the processor state is complete for it
  initialize_module(linker::modules()[static_cast<std::size_t>(next)]);
  *frame_slot(upper, kNextModuleSlot) = fixnum(next + 1);
  if (stack_poll_trips(ps, r.fp)) {
    return leave_to_handler(ps, r, Handler::kStackLimit, label(kBodyResume));
  }
}

body_resume : {
  Word* const upper = r.fp + kFrameWords;
  const std::int64_t index = frame_slot(upper, kNextModuleSlot)->fixnum_value() - 1;
  r.r4 =
      element(linker::modules()[static_cast<std::size_t>(index)], DescriptorVectorElement::kBody);
  if (!r.r4.is_procedure()) handlers::raise_not_procedure(r.r4, nullptr);
  r.r0 = label(kBodyReturn);
  ps->nargs = 0;
  target = r.r4.entry_label();
  if (label_host(target) == ___H_rtkernel_23_) goto dispatch;
  return leave_to(ps, r, target);
}
}

extern "C" void ___H_rtkernel_handlers(ProcessorState* ps) {
  if (answered_host_label_table<kHandlerCount>(ps)) return;
  const std::size_t index = label_position(ps->pc) - 1;
  switch (static_cast<Handler>(index)) {
    case Handler::kStackLimit:
      return handlers::stack_limit(*ps);
    case Handler::kHeapLimit:
      return handlers::heap_limit(*ps);
    case Handler::kNotProcedure:
      return handlers::not_procedure(*ps);
    case Handler::kWrongArgCount:
      return handlers::wrong_argument_count(*ps);
    default:
      return handlers::unexpected(*ps, index);
  }
}

extern "C" void ___H_rtkernel_bottom(ProcessorState* ps) {
  if (answered_host_label_table<kBottomLabels>(ps)) return;
  // The bottom return point: the call from the runtime has returned, its result in R1.
  ps->stop_reason = StopReason::kReturned;
}

extern "C" void* ___LNK_rtkernel(GlobalState*) {
  ___symtbl[kSymbolKernel] = address_of(&___S_rtkernel_23_);
  return &___module_descr;
}

namespace rt::kernel {

bool runs_first() {
  const std::span<const Word> modules = linker::modules();
  return !modules.empty() && &linker::module_of(modules.front()) == &___module_descr;
}

Word handler_label(Handler handler) {
  RT_CHECK(___lp.bits() != 0, "the kernel module is not linked");
  return label(kFirstHandler + static_cast<std::int64_t>(handler));
}

Word bottom_return_point() {
  RT_CHECK(___lp.bits() != 0, "the kernel module is not linked");
  return label(kBottomReturn);
}

}  // namespace rt::kernel
