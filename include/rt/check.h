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
