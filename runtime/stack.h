// The runtime stack: one mapped area in which frames grow down from the top.
//
//   guard page | room: >= kRoomWords | up to the `stack` setting ...  stack_limit ... frames | top
//              ^ stack_base                                                                  ^
//
// Invariants: ps.stack_top is the upper end of the area and ps.fp == ps.stack_top when the stack
// is empty. ps.stack_limit starts min(setting, kFirstExtentBytes) below the top and only moves
// down, by grow(), never further than the setting allows. Below the lowest limit the area keeps
// at least kRoomWords mapped words (rt/host.h), so compiled code may push a frame (and the handlers
// store their words) before the poll that compares the frame pointer with the limit; the guard page
// under them (no access) turns any use beyond that room into a fault instead of a silent
// overwrite. ps.stack_base is the lowest writable word. The stack trip limit equals the stack
// limit unless an interrupt is pending (interrupts.h).
#pragma once

#include <cstddef>

#include "rt/host.h"
#include "rt/processor.h"
#include "rt/value.h"

namespace rt::stack {

inline constexpr std::size_t kFirstExtentBytes = std::size_t{1} << 20;

// Maps the stack for a `stack` setting of `max_bytes` (releasing an earlier one) and leaves it
// empty. Raises an internal error when the area cannot be mapped.
void initialize(ProcessorState& ps, std::size_t max_bytes);

// Gives frames more room: lowers the stack limit (doubling what lies above it) up to the setting,
// and resets the trip limit. Returns false when a frame at `fp` cannot be had within the setting.
bool grow(ProcessorState& ps, Word* fp);

}  // namespace rt::stack
