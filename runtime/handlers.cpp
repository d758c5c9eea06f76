#include "handlers.h"

#include <algorithm>
#include <string>

#include "errors.h"
#include "heap.h"
#include "interrupts.h"
#include "print.h"
#include "rt/frame.h"
#include "rt/host.h"
#include "stack.h"
#include "symbols.h"

namespace rt::handlers {
namespace {

// The handler words, in the order of their slots (rt/frame.h).
enum HandlerWord : std::uint64_t {
  kSavedR0,
  kSavedR1,
  kSavedR2,
  kSavedR3,
  kSavedR4,
  kSavedResumeLabel,
  kHandlerWordCount
};
static_assert(kHandlerWordCount == kHandlerWords);

// The top frame of a stack-limit or heap-limit handler: the frame that the resume label describes,
// with the handler words stored below it. It keeps its place as distances from the stack top,
// since giving the stack room moves the frames (stack.h).
class HandlerFrame {
 public:
  // Stores the handler words and lowers ps.fp over them.
  explicit HandlerFrame(ProcessorState& ps)
      : ps_(ps),
        resume_label_(ps.handler_label()),
        fp_depth_(static_cast<std::size_t>(ps.stack_top - ps.fp)) {
    const FrameInfo frame = frame_info_of(resume_label_);
    RT_CHECK(frame.kind == FrameKind::kResume, "a handler was handed no resume label");
    RT_CHECK(frame.words() <= fp_depth_, "a resume label's frame reaches past the stack top");
    upper_depth_ = fp_depth_ - frame.words();
    first_slot_ = frame_length(frame.size) + 1;
    *word(kSavedR0) = ps.r0;
    *word(kSavedR1) = ps.r1;
    *word(kSavedR2) = ps.r2;
    *word(kSavedR3) = ps.r3;
    *word(kSavedR4) = ps.r4;
    *word(kSavedResumeLabel) = resume_label_;
    ps.fp = word(kSavedResumeLabel);
  }

  // The frame pointer at the resume label.
  Word* fp() const { return ps_.stack_top - fp_depth_; }
  Word resume_label() const { return resume_label_; }

  // Takes R0-R4 back from the handler words, puts the frame pointer back and continues at the
  // resume label.
  void resume() const {
    ProcessorState& ps = ps_;
    ps.r0 = *word(kSavedR0);
    ps.r1 = *word(kSavedR1);
    ps.r2 = *word(kSavedR2);
    ps.r3 = *word(kSavedR3);
    ps.r4 = *word(kSavedR4);
    ps.fp = fp();
    interrupts::restore_trip_limit(ps);
    leave_to(&ps, Registers::load(&ps), resume_label_);
  }

 private:
  Word* word(HandlerWord w) const {
    return frame_slot(ps_.stack_top - upper_depth_, first_slot_ + w);
  }

  ProcessorState& ps_;
  Word resume_label_;
  std::size_t fp_depth_;  // words from the frame pointer at the resume label up to the top
  std::size_t upper_depth_ = 0;
  std::uint64_t first_slot_ = 0;
};

bool is_permanent(Word w) {
  return w.is_memory_object() && header_head_tag(w.header()) == HeadTag::kPermanent;
}

// The arguments of a call as they travel: the last three in R1 to R3, earlier ones on the stack.
std::string printed_arguments(const ProcessorState& ps) {
  const Word registers[kArgumentRegisters] = {ps.r1, ps.r2, ps.r3};
  const std::int64_t count = std::max<std::int64_t>(ps.nargs, 0);
  const std::int64_t in_registers = std::min(count, static_cast<std::int64_t>(kArgumentRegisters));
  std::string out;
  if (count > in_registers) out += " ...";
  for (std::int64_t i = 0; i < in_registers; ++i) {
    out += ' ';
    out += print::to_string(registers[static_cast<std::size_t>(i)]);
  }
  return out;
}

}  // namespace

void stack_limit(ProcessorState& ps) {
  const HandlerFrame frame(ps);
  interrupts::serve(ps);
  if (frame.fp() < ps.stack_limit && !stack::grow(ps, frame.fp())) {
    raise_error(ErrorKind::kStackOverflow, "Stack overflow");
  }
  frame.resume();
}

void heap_limit(ProcessorState& ps) {
  const HandlerFrame frame(ps);
  if (!heap::collect(ps, frame.fp(), frame.resume_label(), 0)) {
    heap::raise_heap_overflow();
  }
  frame.resume();
}

void not_procedure(ProcessorState& ps) {
  const GlobalCell* cell = ps.handler_global();
  const Word value = cell->value;
  if (!value.is_procedure()) raise_not_procedure(value, cell);
  ps.r4 = value;
  leave_to(&ps, Registers::load(&ps), value.entry_label());
}

void wrong_argument_count(ProcessorState& ps) {
  const Word label = ps.handler_label();
  const Word procedure = is_permanent(label) ? label : ps.r4;
  raise_error(ErrorKind::kWrongArgCount,
              "Wrong number of arguments passed to procedure (" +
                  symbols::procedure_name(procedure).value_or("#<procedure>") +
                  printed_arguments(ps) + ")");
}

void unexpected(ProcessorState&, std::size_t handler_index) {
  raise_error(ErrorKind::kInternal, "unexpected handler " + std::to_string(handler_index));
}

void raise_not_procedure(Word value, const GlobalCell* cell) {
  std::string message = "Operator is not a PROCEDURE: ";
  if (cell != nullptr) {
    if (const auto name = symbols::global_name(cell)) message += *name + " = ";
  }
  raise_error(ErrorKind::kNotProcedure, message + print::to_string(value));
}

void raise_module_init_failed(const char* module, std::uint64_t status) {
  raise_error(ErrorKind::kInternal, std::string("Module initialisation failed: ") +
                                        (module != nullptr ? module : "(unnamed)") + " (status " +
                                        std::to_string(status) + ")");
}

void raise_too_many_arguments(std::size_t count) {
  raise_error(ErrorKind::kInternal, "A call from the runtime takes at most " +
                                        std::to_string(kArgumentRegisters) + " arguments, not " +
                                        std::to_string(count));
}

void raise_nested_trampoline() {
  raise_error(ErrorKind::kInternal, "Compiled code cannot be run from within compiled code");
}

}  // namespace rt::handlers
