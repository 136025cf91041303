// Batch kernels in plain C++: the reference every other kernel set matches bit
// for bit, except which NaN a + or * of two NaNs gives, which the compiler
// picks here (fuzzy.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "symbolic_regression/computer/kernel_kind.h"

namespace SymbolicRegression::Computer::Portable {

/// Writes TInstruction's value for each of the BATCH lanes of r from the same
/// lanes of a and b. r may be a or b.
template <typename TInstruction, typename T, size_t BATCH>
inline void Run(T* r, T const* a, T const* b) {
    if constexpr (TInstruction::kind == KernelKind::Copy) {
        for (size_t i = 0; i < BATCH; ++i) {
            r[i] = a[i];
        }
    } else if constexpr (TInstruction::kind == KernelKind::SquareRoot) {
        // Negative and NaN arguments go to the platform function, whose result is NaN.
        for (size_t i = 0; i < BATCH; ++i) {
            r[i] = a[i] >= T(0) ? TInstruction::Inline(a[i]) : TInstruction::Eval(a[i], b[i]);
        }
    } else {
        for (size_t i = 0; i < BATCH; ++i) {
            r[i] = TInstruction::Eval(a[i], b[i]);
        }
    }
}

/// Writes value into all BATCH lanes of a batch.
template <typename T, size_t BATCH>
inline void Fill(T* batch, T value) {
    for (size_t i = 0; i < BATCH; ++i) {
        batch[i] = value;
    }
}

/// Bit i set when x[i] and y[i] differ in any bit, for i below n (at most 64).
template <typename T>
inline uint64_t DifferentBits(T const* x, T const* y, size_t n) {
    uint64_t differ = 0;
    for (size_t i = 0; i < n; ++i) {
        differ |= static_cast<uint64_t>(std::memcmp(x + i, y + i, sizeof(T)) != 0) << i;
    }
    return differ;
}

/// Sum over rows 0 .. rows - 1 of (p - y)², every step rounded to T, in the
/// order of the vector kernels: with W the lanes of a 32-byte vector, whole
/// blocks of 4 W rows go into four partial vectors, which are added as
/// (P0 + P2) + (P1 + P3) and folded in halves to one lane; the rows after
/// the last whole block are then added one by one.
template <typename T, size_t BATCH>
inline T SumSquares(T const* p, T const* y, size_t rows) {
    constexpr size_t W = 32 / sizeof(T);
    constexpr size_t block = 4 * W;
    auto square = [p, y](size_t i) {
        T const d = p[i] - y[i];
        return d * d;
    };
    size_t const whole = rows - rows % block;
    T s = T(0);
    if (whole != 0) {
        T part[4][W];
        for (size_t k = 0; k < 4; ++k) {
            for (size_t l = 0; l < W; ++l) {
                part[k][l] = square(W * k + l);
            }
        }
        for (size_t base = block; base < whole; base += block) {
            for (size_t k = 0; k < 4; ++k) {
                for (size_t l = 0; l < W; ++l) {
                    part[k][l] = part[k][l] + square(base + W * k + l);
                }
            }
        }
        T v[W];
        for (size_t l = 0; l < W; ++l) {
            v[l] = (part[0][l] + part[2][l]) + (part[1][l] + part[3][l]);
        }
        for (size_t h = W / 2; h >= 1; h /= 2) {
            for (size_t l = 0; l < h; ++l) {
                v[l] = v[l] + v[l + h];
            }
        }
        s = v[0];
    }
    for (size_t i = whole; i < rows; ++i) {
        s = s + square(i);
    }
    return s;
}

}  // namespace SymbolicRegression::Computer::Portable
