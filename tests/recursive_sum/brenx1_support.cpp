#include "brenx1_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>

#include "brenx1_module.h"
#include "console.h"
#include "heap.h"
#include "rt/host.h"
#include "settings.h"

namespace brenx1_test {
namespace {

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
constexpr std::uint64_t kSpyParameters = 2;

void spy_host(rt::ProcessorState* ps) {
  rt::Registers r = rt::Registers::load(ps);
  Spy& s = spies[rt::label_position(ps->pc) - 1];
  EXPECT_EQ(ps->nargs, static_cast<std::int64_t>(kSpyParameters));
  s.calls.emplace_back(rt::print::to_string(r.r1), rt::print::to_string(r.r2));
  r.r1 = s.answer(r.r1, r.r2, static_cast<int>(s.calls.size()) - 1);
  if (s.raise_interrupt) ps->stack_trip_limit.store(ps->stack_top);
  rt::leave_to(ps, r, r.r0);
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
  std::string error;
  EXPECT_TRUE(rt::console::flush(&error)) << error;
  rt::console::capture(nullptr);
  return output;
}

rt::Word permanent_flonum(double d) {
  const rt::Word f = rt::heap::allocate_permanent(rt::Subtype::kFlonum, sizeof(double));
  f.body()[0] = rt::Word::from_bits(std::bit_cast<std::uint64_t>(d));
  return f;
}

Spy& spy(int i) {
  return spies[i];
}
rt::Word spy_procedure(int i) {
  rt::LabelEntry& entry = spy_labels[i + 1];
  entry.info = rt::label_reference(&entry).bits();  // a procedure is its own entry label
  return rt::label_reference(&entry);
}
void reset_spies() {
  for (Spy& s : spies) s = Spy{};
}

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
