// Checked accessors. In debug builds RT_CHECK verifies a precondition and stops the process with
// a message naming it; in release builds it compiles to nothing. It is usable in constexpr code.
#pragma once

namespace rt {
[[noreturn]] void check_failed(const char* what, const char* file, int line) noexcept;
}  // namespace rt

#ifdef NDEBUG
#define RT_CHECK(cond, what) ((void)0)
#else
#define RT_CHECK(cond, what) ((cond) ? (void)0 : ::rt::check_failed((what), __FILE__, __LINE__))
#endif

// A point that the code's invariants keep it from reaching. In debug builds reaching it stops the
// process with a message, as RT_CHECK does; release builds leave it to the compiler as
// unreachable, so that, for instance, a switch over a label's position needs no bound check.
#ifdef NDEBUG
#define RT_UNREACHABLE(what) __builtin_unreachable()
#else
#define RT_UNREACHABLE(what) ::rt::check_failed((what), __FILE__, __LINE__)
#endif
