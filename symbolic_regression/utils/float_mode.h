// The floating-point mode every search runs in: flush-to-zero and denormals-are-zero.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace SymbolicRegression::Utils {

/// The calling thread's floating-point control word, as SetFlushToZero returns it.
using FloatMode = unsigned;

/// Sets (on) or clears flush-to-zero and denormals-are-zero for the calling thread;
/// threads it starts later inherit the mode. Returns the previous mode, for
/// RestoreFloatMode. Does nothing where there is no SSE control word.
inline FloatMode SetFlushToZero([[maybe_unused]] bool on = true) noexcept {
#if defined(__SSE__) || defined(__x86_64__)
    constexpr unsigned flushToZero = 0x8000;
    constexpr unsigned denormalsAreZero = 0x0040;
    constexpr unsigned bits = flushToZero | denormalsAreZero;
    FloatMode const saved = _mm_getcsr();
    _mm_setcsr(on ? (saved | bits) : (saved & ~bits));
    return saved;
#else
    return 0;
#endif
}

/// Puts back a mode that SetFlushToZero returned.
inline void RestoreFloatMode([[maybe_unused]] FloatMode saved) noexcept {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(saved);
#endif
}

}  // namespace SymbolicRegression::Utils
