#include "brenx1_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "brenx1_module.h"
#include "console.h"
#include "heap.h"
#include "interrupts.h"
#include "rt/frame.h"
#include "rt/host.h"
#include "settings.h"

namespace brenx1_test {
namespace {

// Filled during SetUp. The cells are copies, so later rebinding of a global does not alter them.
Startup recorded;

class RuntimeEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The runtime's settings come from the environment, as for the program: the suite runs once
    // more with BRENX_RT=gc-stress.
    rt::Settings settings;
    const auto refused = rt::read_settings(std::getenv(rt::kSettingsVariable), nullptr, settings);
    ASSERT_FALSE(refused.has_value()) << *refused;
    const auto failure = rt::start(___LNK_brenx1__, settings);
    ASSERT_FALSE(failure.has_value()) << failure->status << ": " << failure->message;
    recorded.body_cell_after_setup = cell("brenx1#");
    const rt::Outcome library = rt::run_modules(/*library_only=*/true);
    ASSERT_TRUE(library.ok()) << library.error().what();
    recorded.some01_before_body = cell("some01").value;
    ASSERT_EQ(module_descriptor().init_hook(), 0u);
    recorded.body_cell_after_init = cell("brenx1#");
    recorded.body_output =
        captured_output([] { recorded.body_outcome = rt::call(cell("brenx1#").value, {}); });
  }
  void TearDown() override {
    std::string error;
    EXPECT_TRUE(rt::finish(&error)) << error;
  }
};

// Registered during static initialisation, before the tests run; GoogleTest owns the object and
// deletes it.
[[maybe_unused]] testing::Environment* const kRuntime =
    testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

// The spies' labels: a block head (no name), then one entry label of two parameters per spy.
Spy spies[kSpyCount];
void spy_host(rt::ProcessorState* ps);
alignas(8) rt::LabelEntry spy_labels[kSpyCount + 1] = {
    {.host_label = rt::kFalse.bits(),
     .host = nullptr,
     .header = rt::permanent_vector_header(kSpyCount),
     .info = rt::kFalse.bits()},
    {.host_label = 1, .host = spy_host, .header = rt::entry_label_header(2), .info = 0},
    {.host_label = 2, .host = spy_host, .header = rt::entry_label_header(2), .info = 0},
    {.host_label = 3, .host = spy_host, .header = rt::entry_label_header(2), .info = 0},
};
constexpr std::int64_t kArgumentRegisters = 3;

void spy_host(rt::ProcessorState* ps) {
  rt::Registers r = rt::Registers::load(ps);
  Spy& s = spies[rt::label_position(ps->pc) - 1];
  SpyCall seen{.nargs = ps->nargs,
               .fp = r.fp,
               .r0 = r.r0,
               .r4 = r.r4,
               .handler_label = ps->handler_label(),
               .handler_global = ps->handler_global(),
               .arguments = {}};
  const rt::Word arguments[kArgumentRegisters] = {r.r1, r.r2, r.r3};
  for (std::int64_t i = 0; i < std::min(ps->nargs, kArgumentRegisters); ++i) {
    seen.arguments.push_back(rt::print::to_string(arguments[i]));
  }
  s.calls.push_back(std::move(seen));
  const int call = static_cast<int>(s.calls.size()) - 1;
  if (s.on_call) s.on_call(*ps, call);
  if (s.go_on_at) return rt::leave_to(ps, r, *s.go_on_at);
  if (s.tail_call) {
    r.r4 = *s.tail_call;
    return rt::leave_to(ps, r, r.r4.entry_label());
  }
  EXPECT_EQ(ps->nargs, 2) << "an answer is made of two arguments";
  r.r1 = s.answer(r.r1, r.r2, call);
  return rt::leave_to(ps, r, r.r0);
}

// The caller's block: a block head, its entry label, the resume label of its stack poll and its
// return point. Its frame is one slot, its own return point, in four words.
void caller_host(rt::ProcessorState* ps);
constexpr std::uint64_t kCallerFrameWords = rt::frame_length(1);
alignas(8) rt::LabelEntry caller_labels[4] = {
    {.host_label = rt::kFalse.bits(),
     .host = nullptr,
     .header = rt::permanent_vector_header(3),
     .info = rt::kFalse.bits()},
    {.host_label = 1, .host = caller_host, .header = rt::entry_label_header(2), .info = 0},
    {.host_label = 2,
     .host = caller_host,
     .header = rt::kReturnLabelHeader,
     .info = rt::resume_descriptor(kCallerFrameWords, 1, rt::live_slots(1, 1))},
    {.host_label = 3,
     .host = caller_host,
     .header = rt::kReturnLabelHeader,
     .info = rt::return_point_descriptor(1, 1, rt::live_slots(1, 1))},
};
rt::GlobalCell* caller_callee = nullptr;
std::ptrdiff_t caller_depth = 0;

void caller_host(rt::ProcessorState* ps) {
  rt::Registers r = rt::Registers::load(ps);
  const rt::Word entry = rt::label_reference(&caller_labels[1]);
  const rt::Word resume = rt::label_reference(&caller_labels[2]);
  const rt::Word returned = rt::label_reference(&caller_labels[3]);
  if (ps->pc == resume) goto call;
  if (ps->pc == returned) goto after_call;
  if (ps->nargs != 2) return rt::leave_to_handler(ps, r, rt::Handler::kWrongArgCount, entry);
  *rt::frame_slot(r.fp, 1) = r.r0;
  r.fp -= kCallerFrameWords;
  if (rt::stack_poll_trips(ps, r.fp)) {
    return rt::leave_to_handler(ps, r, rt::Handler::kStackLimit, resume);
  }
call:
  r.r0 = returned;
  r.r4 = caller_callee->value;
  ps->nargs = 2;
  return rt::leave_to(ps, r, r.r4.entry_label());
after_call:
  caller_depth =
      static_cast<char*>(ps->machine_stack_ref) - static_cast<char*>(__builtin_frame_address(0));
  r.fp += kCallerFrameWords;
  r.r0 = *rt::frame_slot(r.fp, 1);
  return rt::leave_to(ps, r, r.r0);
}

// Every test starts with the spies reset and leaves none set.
class SpyReset : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& /*test*/) override { reset_spies(); }
  void OnTestEnd(const testing::TestInfo& /*test*/) override { reset_spies(); }
};
[[maybe_unused]] testing::TestEventListener* const kSpyReset = [] {
  auto* listener = new SpyReset;
  testing::UnitTest::GetInstance()->listeners().Append(listener);
  return listener;
}();

// A procedure is its own entry label: the label's fourth word refers to it.
rt::Word procedure_of(rt::LabelEntry& entry) {
  entry.info = rt::label_reference(&entry).bits();
  return rt::label_reference(&entry);
}

}  // namespace

const Startup& startup() {
  return recorded;
}

rt::LinkDescriptor& link_descriptor() {
  return *static_cast<rt::LinkDescriptor*>(___LNK_brenx1__(&rt::global_state()));
}
rt::ModuleDescriptor& module_descriptor() {
  return *static_cast<rt::ModuleDescriptor*>(link_descriptor().linker_table[1].link);
}
rt::Word label(int k) {
  return rt::label_at(*module_descriptor().label_pointer, k);
}

// A missing name gives a non-fatal failure and one shared dummy cell, so callers always get a cell
// they can write to.
rt::GlobalCell& cell(const char* name) {
  rt::GlobalCell* c = rt::global(name);
  if (c == nullptr) {
    ADD_FAILURE() << "no global " << name;
    static rt::GlobalCell none{};
    return none;
  }
  return *c;
}

std::string captured_output(const std::function<void()>& run) {
  std::string output;
  rt::console::capture(&output);
  run();
  // Flushed while the capture is still in place, so that buffered text ends up in `output`.
  std::string error;
  EXPECT_TRUE(rt::console::flush(&error)) << error;
  rt::console::capture(nullptr);
  return output;
}

rt::Word permanent_flonum(double d) {
  const rt::Word f = rt::heap::allocate_permanent(rt::Subtype::kFlonum, sizeof(double));
  // The body holds the raw IEEE bits: 1.0 is stored as 0x3FF0000000000000.
  f.body()[0] = rt::Word::from_bits(std::bit_cast<std::uint64_t>(d));
  return f;
}

std::vector<std::vector<std::string>> Spy::arguments() const {
  std::vector<std::vector<std::string>> all;
  for (const SpyCall& c : calls) all.push_back(c.arguments);
  return all;
}

Spy& spy(int i) {
  return spies[i];
}
rt::Word spy_procedure(int i) {
  return procedure_of(spy_labels[i + 1]);
}
void reset_spies() {
  for (Spy& s : spies) s = Spy{};
}

void raise_interrupt(rt::ProcessorState& ps, int /*call*/) {
  ps.stack_trip_limit.store(rt::interrupts::interrupt_trip_limit(ps));
}

HandlerSpy::HandlerSpy(rt::Handler handler, int i)
    : handler_(handler), saved_(rt::processor().handler(handler)) {
  spy(i).go_on_at = saved_;
  rt::processor().handlers[static_cast<std::size_t>(handler)] = spy_procedure(i);
}
HandlerSpy::~HandlerSpy() {
  rt::processor().handlers[static_cast<std::size_t>(handler_)] = saved_;
}

OperatorSpy::OperatorSpy(rt::GlobalCell& cell, int i) : cell_(cell), saved_(cell) {
  spy(i).tail_call = cell.value;
  cell.value = spy_procedure(i);
  cell.primitive = cell.value;
}
OperatorSpy::~OperatorSpy() {
  cell_.value = saved_.value;
  cell_.primitive = saved_.primitive;
}

rt::Word caller_procedure(rt::GlobalCell& callee) {
  caller_callee = &callee;
  return procedure_of(caller_labels[1]);
}
std::ptrdiff_t caller_depth_at_return() {
  return caller_depth;
}

// Both operands must be fixnums and the sum must fit in one. The unused index matches the
// signature of Spy::answer.
rt::Word fixnum_sum(rt::Word a, rt::Word b, int /*call*/) {
  return rt::fixnum(a.fixnum_value() + b.fixnum_value());
}
rt::Word fixnum_difference(rt::Word a, rt::Word b, int /*call*/) {
  return rt::fixnum(a.fixnum_value() - b.fixnum_value());
}
rt::Word fixnum_at_or_below(rt::Word a, rt::Word b, int /*call*/) {
  return rt::boolean(a.fixnum_value() <= b.fixnum_value());
}

}  // namespace brenx1_test
