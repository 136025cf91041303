// Batch kernels on 32-byte AVX vectors, bit-identical to the portable ones
// except which NaN a + or * of two NaNs gives: here always the right operand's.
#pragma once

#if defined(PEXIL_SIMD) && PEXIL_SIMD

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "symbolic_regression/computer/kernel_kind.h"

namespace SymbolicRegression::Computer::Avx {

namespace Detail {

// a + b and a * b with b as the first source operand, whose NaN comes out
// when both are NaN. The compiler may swap the operands of the intrinsics,
// and did so for some vectors of a batch only.
inline __m256 PinnedAdd(__m256 a, __m256 b) {
    __m256 r;
    asm("vaddps %1, %2, %0" : "=x"(r) : "xm"(a), "x"(b));
    return r;
}
inline __m256 PinnedMul(__m256 a, __m256 b) {
    __m256 r;
    asm("vmulps %1, %2, %0" : "=x"(r) : "xm"(a), "x"(b));
    return r;
}
inline __m256d PinnedAdd(__m256d a, __m256d b) {
    __m256d r;
    asm("vaddpd %1, %2, %0" : "=x"(r) : "xm"(a), "x"(b));
    return r;
}
inline __m256d PinnedMul(__m256d a, __m256d b) {
    __m256d r;
    asm("vmulpd %1, %2, %0" : "=x"(r) : "xm"(a), "x"(b));
    return r;
}

/// One 32-byte vector of T with the IEEE operations the instruction
/// expressions use, so `Eval` runs unchanged on 8 floats or 4 doubles.
template <typename T>
struct Vec;

template <>
struct Vec<float> {
    static constexpr size_t lanes = 8;
    __m256 v;
    Vec(__m256 x) : v(x) {}
    explicit Vec(float x) : v(_mm256_set1_ps(x)) {}
    static Vec Load(float const* p) { return _mm256_loadu_ps(p); }
    void Store(float* p) const { _mm256_storeu_ps(p, v); }
    void StoreAligned(float* p) const { _mm256_store_ps(p, v); }
    friend Vec operator+(Vec a, Vec b) { return PinnedAdd(a.v, b.v); }
    friend Vec operator-(Vec a, Vec b) { return _mm256_sub_ps(a.v, b.v); }
    friend Vec operator*(Vec a, Vec b) { return PinnedMul(a.v, b.v); }
    friend Vec operator/(Vec a, Vec b) { return _mm256_div_ps(a.v, b.v); }
    /// Bit i set when lane i is >= 0; false for NaN.
    int NotNegativeMask() const {
        return _mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ));
    }
    Vec Sqrt() const { return _mm256_sqrt_ps(v); }
};

template <>
struct Vec<double> {
    static constexpr size_t lanes = 4;
    __m256d v;
    Vec(__m256d x) : v(x) {}
    explicit Vec(double x) : v(_mm256_set1_pd(x)) {}
    static Vec Load(double const* p) { return _mm256_loadu_pd(p); }
    void Store(double* p) const { _mm256_storeu_pd(p, v); }
    void StoreAligned(double* p) const { _mm256_store_pd(p, v); }
    friend Vec operator+(Vec a, Vec b) { return PinnedAdd(a.v, b.v); }
    friend Vec operator-(Vec a, Vec b) { return _mm256_sub_pd(a.v, b.v); }
    friend Vec operator*(Vec a, Vec b) { return PinnedMul(a.v, b.v); }
    friend Vec operator/(Vec a, Vec b) { return _mm256_div_pd(a.v, b.v); }
    int NotNegativeMask() const {
        return _mm256_movemask_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GE_OQ));
    }
    Vec Sqrt() const { return _mm256_sqrt_pd(v); }
};

/// Calls f(0), f(1), ..., f(N - 1) as straight-line code, without a loop.
template <size_t N, typename F>
inline void Unrolled(F&& f) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        (f(I), ...);
    }
    (std::make_index_sequence<N>{});
}

/// Adds the lanes of V, folding in halves: 8 -> 4 -> 2 -> 1 lanes for float.
inline float FoldHalves(__m256 v) {
    __m128 x = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    x = _mm_add_ps(x, _mm_movehl_ps(x, x));      // lane l + lane l + 2
    x = _mm_add_ss(x, _mm_shuffle_ps(x, x, 1));  // lane 0 + lane 1
    return _mm_cvtss_f32(x);
}

/// 4 -> 2 -> 1 lanes for double.
inline double FoldHalves(__m256d v) {
    __m128d x = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    x = _mm_add_sd(x, _mm_unpackhi_pd(x, x));
    return _mm_cvtsd_f64(x);
}

}  // namespace Detail

/// Writes TInstruction's value for each of the BATCH lanes of r from the same
/// lanes of a and b; no pointer needs to be aligned. r may be a or b.
template <typename TInstruction, typename T, size_t BATCH>
inline void Run(T* r, T const* a, T const* b) {
    using V = Detail::Vec<T>;
    constexpr size_t W = V::lanes;
    static_assert(BATCH % W == 0);
    if constexpr (TInstruction::kind == KernelKind::Arithmetic) {
        Detail::Unrolled<BATCH / W>([&](size_t i) {
            TInstruction::Eval(V::Load(a + W * i), V::Load(b + W * i)).Store(r + W * i);
        });
    } else if constexpr (TInstruction::kind == KernelKind::Copy) {
        Detail::Unrolled<BATCH / W>([&](size_t i) { V::Load(a + W * i).Store(r + W * i); });
    } else if constexpr (TInstruction::kind == KernelKind::SquareRoot) {
        // The vector square root is correctly rounded like the platform's;
        // lanes below zero or NaN are redone by the platform function.
        for (size_t i = 0; i < BATCH; i += W) {
            V const x = V::Load(a + i);
            int const inlineLanes = x.NotNegativeMask();
            x.Sqrt().Store(r + i);
            if (inlineLanes != (1 << W) - 1) {
                for (size_t l = 0; l < W; ++l) {
                    if ((inlineLanes >> l & 1) == 0) {
                        r[i + l] = TInstruction::Eval(a[i + l], b[i + l]);
                    }
                }
            }
        }
    } else {
        for (size_t i = 0; i < BATCH; ++i) {
            r[i] = TInstruction::Eval(a[i], b[i]);
        }
    }
}

/// Writes value into all BATCH lanes of a 32-byte aligned batch.
template <typename T, size_t BATCH>
inline void Fill(T* batch, T value) {
    using V = Detail::Vec<T>;
    constexpr size_t W = V::lanes;
    V const x(value);
    T* const end = batch + BATCH;
    for (T* p = batch; p != end; p += W) {
        x.StoreAligned(p);
    }
}

/// Bit i set when x[i] and y[i] differ in any bit, for i below n (at most 64).
template <typename T>
inline uint64_t DifferentBits(T const* x, T const* y, size_t n) {
    constexpr size_t W = Detail::Vec<T>::lanes;
    uint64_t differ = 0;
    size_t i = 0;
    for (; i + W <= n; i += W) {
        __m256i const a = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(x + i));
        __m256i const b = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(y + i));
        int same = 0;
        if constexpr (sizeof(T) == 4) {
            same = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)));
        } else {
            same = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(a, b)));
        }
        differ |= static_cast<uint64_t>(~same & ((1 << W) - 1)) << i;
    }
    for (; i < n; ++i) {
        differ |= static_cast<uint64_t>(std::memcmp(x + i, y + i, sizeof(T)) != 0) << i;
    }
    return differ;
}

/// Sum over rows 0 .. rows - 1 of (p - y)², in the order of Portable::SumSquares.
template <typename T, size_t BATCH>
inline T SumSquares(T const* p, T const* y, size_t rows) {
    using V = Detail::Vec<T>;
    constexpr size_t W = V::lanes;
    constexpr size_t block = 4 * W;
    auto square = [p, y](size_t i) {
        V const d = V::Load(p + i) - V::Load(y + i);
        return d * d;
    };
    size_t const whole = rows - rows % block;
    T s = T(0);
    if (whole != 0) {
        V p0 = square(0);
        V p1 = square(W);
        V p2 = square(2 * W);
        V p3 = square(3 * W);
        for (size_t base = block; base < whole; base += block) {
            p0 = p0 + square(base);
            p1 = p1 + square(base + W);
            p2 = p2 + square(base + 2 * W);
            p3 = p3 + square(base + 3 * W);
        }
        s = Detail::FoldHalves(((p0 + p2) + (p1 + p3)).v);
    }
    for (size_t i = whole; i < rows; ++i) {
        T const d = p[i] - y[i];
        s = s + d * d;
    }
    return s;
}

}  // namespace SymbolicRegression::Computer::Avx

#endif
