// Helpers for writing a module's static data by hand, in the form the compiler emits it.
//
// A module's label table is written in its stored form: every host-label word is 0 (the linker
// fills it from the host function's host-label table), every entry label's fourth word is 0 (the
// linker stores the label's own reference there), and a block head names its block by a stored
// reference. A return point whose fourth word has bits 12-31 clear takes the module's next long
// descriptor instead. Module constants are permanent vectors whose elements stay stored
// references until the linker resolves them. Everything here is constexpr, so the data can be
// constant-initialised in writable memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "rt/frame.h"
#include "rt/layout.h"
#include "rt/value.h"

namespace rt::module_data {

// The fourth word that stands for "the next long descriptor of the long-form table".
inline constexpr std::uint64_t kStoredLongForm = 0;

// A block head followed by `labels` labels, naming its block by `stored_name` (a stored symbol
// reference, or the false object for a block without a name).
constexpr LabelEntry block_head(std::uint64_t stored_name, std::uint64_t labels) {
  return LabelEntry{.host_label = stored_name,
                    .host = nullptr,
                    .header = permanent_vector_header(labels),
                    .info = kFalse.bits()};
}
// A procedure's entry label.
constexpr LabelEntry entry_label(HostFunction host, std::uint64_t parameters) {
  return LabelEntry{
      .host_label = 0, .host = host, .header = entry_label_header(parameters), .info = 0};
}
// A return point or resume label with its frame descriptor.
constexpr LabelEntry return_label(HostFunction host, std::uint64_t descriptor) {
  return LabelEntry{
      .host_label = 0, .host = host, .header = kReturnLabelHeader, .info = descriptor};
}

// The first word of a long frame descriptor (frame.h), for a frame without live slots it needs
// no further word.
constexpr std::uint64_t long_frame_descriptor(FrameKind kind, std::uint64_t size,
                                              std::uint64_t link_slot) {
  return static_cast<std::uint64_t>(kind) | (size << kFrameSizeShift) | ((link_slot - 1) << 32);
}

// A host function's host-label table for a block of `labels` labels: {0, 1, 2, ..., labels, 0}.
template <std::size_t labels>
constexpr std::array<std::uint64_t, labels + 2> host_label_table() {
  std::array<std::uint64_t, labels + 2> table{};
  for (std::size_t position = 1; position <= labels; ++position) table[position] = position;
  return table;
}

// A permanent vector constant: its header and its elements.
template <std::size_t N>
struct PermanentVector {
  std::uint64_t header = permanent_vector_header(N);
  std::array<std::uint64_t, N> elements{};
};
template <>
struct PermanentVector<0> {
  std::uint64_t header = permanent_vector_header(0);
};

// A module's descriptor vector as stored: its supply and requirement vectors and its body
// procedure as stored references, its default flags; element 5 is the linker's to fill.
constexpr PermanentVector<kDescriptorVectorLength> descriptor_vector(std::uint64_t supplies,
                                                                     std::uint64_t required,
                                                                     Word flags,
                                                                     std::uint64_t body) {
  PermanentVector<kDescriptorVectorLength> v;
  const auto at = [&v](DescriptorVectorElement e) -> std::uint64_t& {
    return v.elements[static_cast<std::size_t>(e)];
  };
  at(DescriptorVectorElement::kSupplies) = supplies;
  at(DescriptorVectorElement::kRequires) = required;
  at(DescriptorVectorElement::kReserved) = kEmptyList.bits();
  at(DescriptorVectorElement::kFlags) = flags.bits();
  at(DescriptorVectorElement::kBody) = body;
  at(DescriptorVectorElement::kDescriptor) = kFalse.bits();
  return v;
}

// The fields of a module descriptor that differ from module to module; the version, the kind and
// the layout checks are the runtime interface's, and the features left out here stay empty.
struct ModuleParts {
  const char* name;
  std::uint64_t* symbol_table = nullptr;
  std::uint32_t symbol_count = 0;
  Word* label_pointer;
  LabelEntry* label_table;
  std::uint32_t label_count;
  std::uint64_t* long_form_table = nullptr;
  std::uint32_t long_form_words = 0;
  std::uint64_t* sub_table;
  std::uint32_t sub_count;
  ModuleHook setup_hook;
  ModuleHook init_hook;
  std::uint64_t stored_descriptor_vector;  // a stored reference to the sub-table constant
};

// A module descriptor whose host labels are fetched from its host functions at link time.
constexpr ModuleDescriptor module_descriptor(const ModuleParts& parts) {
  return ModuleDescriptor{
      .version = kRuntimeVersion,
      .kind = kKindModule,
      .check = {kModuleLayoutChecks[0], kModuleLayoutChecks[1], kModuleLayoutChecks[2],
                kModuleLayoutChecks[3]},
      .name = parts.name,
      .flags = kModuleFetchHostLabels,
      .zero0 = 0,
      .global_table = nullptr,
      .global_count = 0,
      .supplied_count = 0,
      .global_names = nullptr,
      .symbol_table = parts.symbol_table,
      .symbol_count = parts.symbol_count,
      .zero1 = 0,
      .symbol_names = nullptr,
      .keyword_table = nullptr,
      .keyword_count = 0,
      .zero2 = 0,
      .keyword_names = nullptr,
      .label_pointer = parts.label_pointer,
      .label_table = parts.label_table,
      .label_count = parts.label_count,
      .zero3 = 0,
      .long_form_table = parts.long_form_table,
      .long_form_words = parts.long_form_words,
      .zero4 = 0,
      .pair_table = nullptr,
      .pair_count = 0,
      .zero5 = 0,
      .sub_table = parts.sub_table,
      .sub_count = parts.sub_count,
      .zero6 = 0,
      .setup_hook = parts.setup_hook,
      .init_hook = parts.init_hook,
      .script_line = nullptr,
      .reserved = 0,
      .descriptor_vector = Word::from_bits(parts.stored_descriptor_vector),
  };
}

}  // namespace rt::module_data
