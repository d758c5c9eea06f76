// A small program of two link descriptors and two modules, laid out as compiled code lays out its
// link file, for the linker and start-up tests:
//
//   program "fixprog_" (symbols alpha, beta, fixmod#)
//     row 1: -> link descriptor "fixlib_" (symbol libx)
//                row 1: -> module "fixliba" (flags fixnum 1; its vector's own flags fixnum 0)
//                row 2: -> no descriptor
//     row 2: -> module "fixmod" (flags false; its vector's own flags fixnum 1)
//
// "fixmod" has eight labels in two blocks, with two host functions: a block head named by the
// symbol fixmod#, an entry label, a short-form return point and a long-form resume label; an
// unnamed block head, an entry label of two parameters, a long-form return point and a long-form
// resume label. Its constants hold stored references of every kind the module uses: sub-table
// constants, labels, a pair and symbols, in vectors and in a permanent closure, next to a string
// whose code points look like a stored reference. Link functions, host-label questions and setup
// hooks are counted, in order.
//
// Linking rewrites all of this in place, once per process: a test that links runs in a process of
// its own (in_fresh_process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "rt/layout.h"
#include "rt/processor.h"

namespace fixprog {

void* link_program(rt::GlobalState* state);
// The same program with the runtime library in its first row, as start-up needs.
void* link_runnable_program(rt::GlobalState* state);

// What the fixture's code was asked to do, in order: link functions by descriptor name, host
// functions by name ("fixliba", "fixmod.1", "fixmod.2"), setup hooks by module name.
struct Calls {
  std::vector<std::string> links;
  std::vector<std::string> host_asks;
  std::vector<std::string> setups;
};
Calls& calls();
// What the setup hook of "fixmod" returns (0 unless a test changes it).
extern std::uint64_t fixmod_setup_result;
// Called by the body of "fixmod" right before it returns, after its last poll (null: nothing).
extern void (*before_fixmod_body_returns)();

inline constexpr std::uint32_t kFixmodLabels = 8;
inline constexpr std::uint32_t kFixmodConstants = 5;
inline constexpr std::uint32_t kLongFormWords = 7;

extern rt::LinkDescriptor program_descriptor;
extern rt::LinkDescriptor fixlib_descriptor;
extern rt::LinkDescriptor no_descriptor;
extern rt::LinkerRow program_rows[3];
extern rt::LinkerRow fixlib_rows[3];

extern rt::ModuleDescriptor fixliba;
extern rt::ModuleDescriptor fixmod;
extern rt::LabelEntry fixliba_labels[2];
extern rt::LabelEntry fixmod_labels[kFixmodLabels];
extern rt::Word fixliba_lp;
extern rt::Word fixmod_lp;
extern std::uint64_t fixmod_symbols[2];
extern std::uint64_t fixmod_constants[kFixmodConstants];
extern std::uint64_t fixmod_pairs[3];
extern std::uint64_t fixmod_long_forms[kLongFormWords];
extern const std::uint64_t fixmod_host1_table[5];
extern const std::uint64_t fixmod_host2_table[5];
// fixmod's constants: its descriptor vector, its supply vector, a vector of references, a string,
// a closure.
extern std::uint64_t fixmod_vector[7];
extern std::uint64_t fixmod_supply[2];
extern std::uint64_t fixmod_refs[5];
extern std::uint64_t fixmod_text[2];
extern std::uint64_t fixmod_closure[4];

extern rt::GlobalCell cell_libx;
extern rt::GlobalCell cell_alpha;
extern rt::GlobalCell cell_beta;
extern rt::GlobalCell cell_fixmod_23_;
extern rt::SymbolRecord record_libx;
extern rt::SymbolRecord record_alpha;
extern rt::SymbolRecord record_beta;
extern rt::SymbolRecord record_fixmod_23_;

// Every byte of the fixture's data, for comparing before and after.
std::vector<std::byte> snapshot();

// Runs `body` in a child process, where the runtime and the fixture are as loaded; the test fails
// when the body does, with what the child printed.
void in_fresh_process(const std::function<void()>& body);

// Limits the process's address space to what it has mapped now and `more_bytes` more, as batch
// systems and containers do (for a child process of in_fresh_process). False when refused.
bool limit_address_space(std::size_t more_bytes);

}  // namespace fixprog
