// The vector kernels against the portable ones, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "machine_test_support.h"
#include "symbolic_regression/computer/kernels.h"

namespace {

using namespace MachineTests;
namespace SR = SymbolicRegression::Computer;

TEST(Kernels, BuildUsesTheKernelsItAskedFor) {
#if defined(PEXIL_SIMD) && PEXIL_SIMD
    EXPECT_TRUE(SR::simdKernels);
#else
    EXPECT_FALSE(SR::simdKernels);
#endif
}

#if defined(PEXIL_SIMD) && PEXIL_SIMD

template <typename T>
bool SameBits(T const* x, T const* y, size_t n) {
    return std::memcmp(x, y, n * sizeof(T)) == 0;
}

// Which NaN an operation on two NaNs passes on follows the operand order the
// compiler picks, so results are compared bit for bit except that any two NaNs
// are alike.
template <typename T>
bool SameValues(T const* x, T const* y, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!SameValue(x[i], y[i])) {
            return false;
        }
    }
    return true;
}

/// IEEE edge values: signed zeros and infinities, NaNs of both signs and with
/// a payload, subnormals, extremes, values near the edges of the functions'
/// domains.
template <typename T>
std::vector<T> EdgeValues() {
    using L = std::numeric_limits<T>;
    T const payloadNan = std::bit_cast<T>(
        std::bit_cast<std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>(L::quiet_NaN()) | 5u);
    return {T(0),
            -T(0),
            T(1),
            T(-1),
            T(2),
            T(0.5),
            T(-0.5),
            L::infinity(),
            -L::infinity(),
            L::quiet_NaN(),
            -L::quiet_NaN(),
            payloadNan,
            L::denorm_min(),
            -L::denorm_min(),
            L::min(),
            L::max(),
            -L::max(),
            L::epsilon(),
            T(88.7),
            T(710),
            T(-1e-30),
            T(1e30)};
}

/// Batches mixing random values of several ranges with the edge values, each
/// edge value meeting every other in some lane.
template <typename T>
std::vector<std::vector<T>> Batches() {
    std::vector<T> const edgeValues = EdgeValues<T>();
    Xorshift rng{0xabcdef};
    std::vector<std::vector<T>> batches;
    for (int round = 0; round < 40; ++round) {
        std::vector<T> batch(64);
        double const range = round % 4 == 0   ? 1.0
                             : round % 4 == 1 ? 10.0
                             : round % 4 == 2 ? 1e3
                                              : 1e20;
        for (T& v : batch) {
            v = static_cast<T>(rng.Uniform(-range, range));
        }
        for (size_t i = 0; i < edgeValues.size(); ++i) {
            batch[(i * 7 + round * 3) % 64] = edgeValues[(i + round) % edgeValues.size()];
        }
        batches.push_back(batch);
    }
    return batches;
}

template <typename T, typename TSet>
void CheckRun() {
    auto const batches = Batches<T>();
    ForEachType<TSet>([&](auto type, size_t) {
        using I = typename decltype(type)::type;
        SCOPED_TRACE(std::string(I::name));
        for (size_t i = 0; i < batches.size(); ++i) {
            auto const& a = batches[i];
            auto const& b = batches[(i * 5 + 1) % batches.size()];
            alignas(32) T portable[64];
            alignas(32) T avx[64];
            SR::Portable::Run<I, T, 64>(portable, a.data(), b.data());
            SR::Avx::Run<I, T, 64>(avx, a.data(), b.data());
            for (size_t l = 0; l < 64; ++l) {
                // Where both operands are NaN, the portable kernels give the
                // NaN of the operand the compiler puts first: any NaN will do.
                bool const bothNan = std::isnan(a[l]) && std::isnan(b[l]);
                ASSERT_TRUE(bothNan ? SameValue(portable[l], avx[l])
                                    : SameBits(portable + l, avx + l, 1))
                    << "batch " << i << " lane " << l << ": " << portable[l] << " " << avx[l];
            }
        }
    });
}

#endif

TEST(Kernels, EveryInstructionMatchesPortable) {
#if defined(PEXIL_SIMD) && PEXIL_SIMD
    CheckRun<float, SR::MathSet>();
    CheckRun<double, SR::MathSet>();
    CheckRun<float, SR::FuzzySet>();
    CheckRun<double, SR::FuzzyDoubleSet>();
#else
    GTEST_SKIP() << "portable build: no vector kernels to compare";
#endif
}

// Unaligned operands and a result that is also an operand.
TEST(Kernels, UnalignedAndInPlace) {
#if defined(PEXIL_SIMD) && PEXIL_SIMD
    auto const batches = Batches<float>();
    std::vector<float> a(batches[1]), b(batches[2]);
    a.insert(a.begin(), 1.0f);
    b.insert(b.begin(), 2.0f);
    std::vector<float> portable(a), avx(a);
    SR::Portable::Run<SR::Instructions::Fuzzy::f_xor, float, 64>(portable.data() + 1,
                                                                 portable.data() + 1, b.data() + 1);
    SR::Avx::Run<SR::Instructions::Fuzzy::f_xor, float, 64>(avx.data() + 1, avx.data() + 1,
                                                            b.data() + 1);
    EXPECT_TRUE(SameValues(portable.data(), avx.data(), 65));
#else
    GTEST_SKIP() << "portable build: no vector kernels to compare";
#endif
}

#if defined(PEXIL_SIMD) && PEXIL_SIMD
template <typename T>
void CheckSumSquares() {
    auto const batches = Batches<T>();
    Xorshift rng{7};
    for (size_t i = 0; i + 1 < batches.size(); ++i) {
        // Finite batches, where a reordered sum shows, and batches with infinities and NaN.
        std::vector<T> p(64), y(64);
        using Pair = std::pair<std::vector<T> const*, std::vector<T> const*>;
        for (size_t r = 0; r < 64; ++r) {
            p[r] = static_cast<T>(rng.Uniform(-1e3, 1e3));
            y[r] = static_cast<T>(rng.Uniform(-1.0, 1.0));
        }
        for (auto const& [pp, yy] : {Pair{&p, &y}, Pair{&batches[i], &batches[i + 1]}}) {
            for (size_t rows = 0; rows <= 64; ++rows) {
                T const portable = SR::Portable::SumSquares<T, 64>(pp->data(), yy->data(), rows);
                T const avx = SR::Avx::SumSquares<T, 64>(pp->data(), yy->data(), rows);
                ASSERT_TRUE(SameValue(portable, avx))
                    << rows << " rows: " << portable << " " << avx;
            }
        }
    }
}

#endif

TEST(Kernels, SumSquaresMatchesPortable) {
#if defined(PEXIL_SIMD) && PEXIL_SIMD
    CheckSumSquares<float>();
    CheckSumSquares<double>();
#else
    GTEST_SKIP() << "portable build: no vector kernels to compare";
#endif
}

TEST(Kernels, FillMatchesPortable) {
#if defined(PEXIL_SIMD) && PEXIL_SIMD
    for (double value : {0.0, -0.0, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
        alignas(32) float pf[64], af[64];
        alignas(32) double pd[64], ad[64];
        SR::Portable::Fill<float, 64>(pf, static_cast<float>(value));
        SR::Avx::Fill<float, 64>(af, static_cast<float>(value));
        SR::Portable::Fill<double, 64>(pd, value);
        SR::Avx::Fill<double, 64>(ad, value);
        EXPECT_TRUE(SameBits(pf, af, 64));
        EXPECT_TRUE(SameBits(pd, ad, 64));
    }
#else
    GTEST_SKIP() << "portable build: no vector kernels to compare";
#endif
}

// Which constants differ from the loaded ones: every lane by its bits (so
// 0 and -0 differ and a NaN equals its own copy), whole vectors and a tail.
template <typename T>
void CheckDifferentBits() {
    Xorshift rng{0x5eedf00d};
    std::vector<T> x(64), y(64);
    for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < 64; ++i) {
            x[i] = static_cast<T>(rng.Uniform(-2.0, 2.0));
            y[i] = x[i];
            switch (rng.Below(5)) {
                case 0:
                    y[i] = static_cast<T>(rng.Uniform(-2.0, 2.0));
                    break;
                case 1:
                    x[i] = T(0);
                    y[i] = -T(0);
                    break;
                case 2:
                    x[i] = y[i] = std::numeric_limits<T>::quiet_NaN();
                    break;
                default:
                    break;
            }
        }
        for (size_t n : {0, 1, 3, 4, 7, 8, 9, 31, 33, 63, 64}) {
            uint64_t want = 0;
            for (size_t i = 0; i < n; ++i) {
                want |= static_cast<uint64_t>(std::memcmp(&x[i], &y[i], sizeof(T)) != 0) << i;
            }
            ASSERT_EQ(SR::Kernels::DifferentBits(x.data(), y.data(), n), want) << "n " << n;
            ASSERT_EQ(SR::Portable::DifferentBits(x.data(), y.data(), n), want) << "n " << n;
        }
    }
}

TEST(Kernels, DifferentBitsMarksEveryLaneThatDiffers) {
    CheckDifferentBits<float>();
    CheckDifferentBits<double>();
}

}  // namespace
