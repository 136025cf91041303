// The kernel set the register machine uses, chosen when the engine is built.
#pragma once

#include "symbolic_regression/computer/avx_kernels.h"
#include "symbolic_regression/computer/portable_kernels.h"

namespace SymbolicRegression::Computer {

#if defined(PEXIL_SIMD) && PEXIL_SIMD
#if !defined(__AVX2__)
#error "PEXIL_SIMD=1 needs a compiler flag that enables AVX2 (-mavx2)"
#endif
namespace Kernels = Avx;
inline constexpr bool simdKernels = true;
#else
namespace Kernels = Portable;
inline constexpr bool simdKernels = false;
#endif

}  // namespace SymbolicRegression::Computer
