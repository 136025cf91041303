// Tests of the constant mutation: draw order, snaps, fresh values, scaling, clamping.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

#include "random_tape.h"
#include "symbolic_regression/hillclimb/const_mutation.h"

namespace {

using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::Code;
using SymbolicRegression::HillClimb::ConstMutation;
using SymbolicRegression::Utils::randomState;

template <typename T>
auto Bits(T value) {
    if constexpr (sizeof(T) == 4) {
        return std::bit_cast<uint32_t>(value);
    } else {
        return std::bit_cast<uint64_t>(value);
    }
}

template <typename T>
T Unit(uint64_t draw) {
    return static_cast<T>(draw) * static_cast<T>(0x1p-64);
}

template <typename T>
T Decimal(float asFloat, double asDouble) {
    return std::is_same_v<T, float> ? static_cast<T>(asFloat) : static_cast<T>(asDouble);
}

template <typename T, bool FUZZY>
void Clamp(T& c) {
    if (FUZZY && c > 1) {
        c = 1;
    } else if (FUZZY && c < 0) {
        c = 0;
    }
}

// The constants a mutation should leave, built draw by draw from `state`.
template <typename T, bool FUZZY>
std::vector<T> Expected(Code<T> const& code, uint64_t state) {
    RandomTape::Tape tape{state};
    std::vector<T> c = code.mConstants;
    std::vector<uint32_t> const& used = code.mUsedConstants;
    if (!c.empty() && used.empty()) {
        T& x = c[tape.Next() % c.size()];
        T const low = Decimal<T>(0.995f, 0.995);
        T const high = Decimal<T>(1.005f, 1.005);
        x = (low + (high - low) * Unit<T>(tape.Next())) * x;
        Clamp<T, FUZZY>(x);
    } else if (!c.empty()) {
        T& x = c[used[tape.Next() % used.size()]];
        T const near = Decimal<T>(0.01f, 0.01);
        if (tape.Next() % 1024 < 35) {
            if (std::fabs(x) < near) {
                x = 0;
            } else if (std::fabs(x - 1) < near) {
                x = 1;
            } else if (std::fabs(x + 1) < near) {
                x = -1;
            } else {
                T const plain[] = {0, 1, -1, static_cast<T>(3.14159265358979323846L)};
                T const fuzzy[] = {0, 0.5, 1, 0};
                x = (FUZZY ? fuzzy : plain)[tape.Next() % 4];
            }
        } else {
            uint64_t const t = tape.Next();
            if (x == 0) {
                x = FUZZY ? Unit<T>(t) : static_cast<T>(t) * static_cast<T>(0x1p-63) - 1;
            } else {
                T const g = Unit<T>(t) * Unit<T>(t) * (Unit<T>(t) * Unit<T>(t));
                x = tape.Next() % 2 == 1 ? (1 + g) * x : (1 - g) * x;
                Clamp<T, FUZZY>(x);
            }
        }
    }
    randomState = tape.state;
    return c;
}

struct Shape {
    std::string_view name;
    std::vector<uint32_t> used;
};

// Each constant starts at a value that leads into a different branch.
template <typename T>
std::vector<T> StartValues() {
    return {T(0.5),  T(0),   T(0.005), T(0.995), T(-0.995), std::numeric_limits<T>::quiet_NaN(),
            T(-0.3), T(1.2), T(2),     T(0.7)};
}

// A form of the mutation: the value type and whether constants are clamped to [0, 1].
template <typename TValue, bool FUZZY>
struct Form {
    using T = TValue;
    static constexpr bool fuzzy = FUZZY;
};

template <typename TForm>
class ConstMutationForms : public testing::Test {};
using Forms =
    testing::Types<Form<float, false>, Form<float, true>, Form<double, false>, Form<double, true>>;
TYPED_TEST_SUITE(ConstMutationForms, Forms);

// Every form draws and changes as Expected says, whether the list is empty, short or
// names constants twice, and whether it is given as a vector or by entries.
TYPED_TEST(ConstMutationForms, DrawsInDocumentedOrder) {
    using T = typename TypeParam::T;
    constexpr bool FUZZY = TypeParam::fuzzy;
    Shape const shapes[] = {
        {"NoUsedConstant", {}},
        {"OneUsedConstant", {3}},
        {"EveryConstantSomeTwice", {0, 0, 1, 5, 9, 2, 4, 6, 7, 8, 3, 3}},
    };
    ConstMutation<T, FUZZY> const mutate;
    randomState = 0x6a09e667f3bcc909ULL;
    for (Shape const& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Code<T> code(CodeSettings{1, 10, 1, 1});
        code.mUsedConstants = shape.used;
        for (int run = 0; run < 3000; ++run) {
            // Restart from the branch-covering values now and then.
            if (run % 10 == 0) {
                code.mConstants = StartValues<T>();
            }
            uint64_t const start = randomState;
            std::vector<T> const expected = Expected<T, FUZZY>(code, start);
            uint64_t const end = randomState;

            // The list given as a length and an entry function mutates alike.
            Code<T> viaEntries = code;
            viaEntries.mUsedConstants = {};
            randomState = start;
            mutate(viaEntries, shape.used.size(), [&shape](uint64_t j) { return shape.used[j]; });
            ASSERT_EQ(randomState, end) << "run " << run << " drew a different count by entries";

            randomState = start;
            mutate(code);
            for (size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(Bits(code.mConstants[i]), Bits(expected[i]))
                    << "run " << run << ", constant " << i << ": " << code.mConstants[i]
                    << " instead of " << expected[i];
                ASSERT_EQ(Bits(viaEntries.mConstants[i]), Bits(expected[i]))
                    << "run " << run << ", constant " << i << " by entries";
            }
            ASSERT_EQ(randomState, end) << "run " << run << " drew a different count";
        }
    }
}

// One constant, used by one leaf: the first draw (the pick) does not matter,
// so planting a later draw decides the branch.
template <typename T, bool FUZZY>
T MutateOne(T value) {
    Code<T> code(CodeSettings{1, 1, 1, 1});
    code.mConstants[0] = value;
    code.mUsedConstants = {0};
    ConstMutation<T, FUZZY>()(code);
    return code.mConstants[0];
}

// A draw whose low ten bits are below 35 takes the snap.
constexpr uint64_t snapDraw = 0x0123456789abc007ULL;

template <typename T>
class ConstMutationTypes : public testing::Test {};
using ValueTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(ConstMutationTypes, ValueTypes);

TYPED_TEST(ConstMutationTypes, SnapsToNearValuesOrTable) {
    using T = TypeParam;
    struct Snap {
        double value;
        double expected;
    };
    // Near 0, 1 and -1 the snap is exact and never clamped, in both forms.
    constexpr Snap snaps[] = {
        {0.005, 0}, {-0.005, 0}, {0.995, 1}, {1.005, 1}, {-0.995, -1}, {-1.0099, -1},
    };
    for (Snap const& s : snaps) {
        SCOPED_TRACE(s.value);
        RandomTape::Plant(snapDraw, 1);
        EXPECT_EQ((MutateOne<T, false>(static_cast<T>(s.value))), static_cast<T>(s.expected));
        RandomTape::Plant(snapDraw, 1);
        EXPECT_EQ((MutateOne<T, true>(static_cast<T>(s.value))), static_cast<T>(s.expected));
    }

    // Elsewhere (NaN included) the low two bits of the next draw pick a table entry.
    T const plain[] = {0, 1, -1, static_cast<T>(3.14159265358979323846L)};
    T const fuzzy[] = {0, 0.5, 1, 0};
    for (uint64_t entry = 0; entry < 4; ++entry) {
        // Low ten bits below 32 keep bits 7 and 8 clear, so the step leaves
        // the low two bits as they are: they pick the entry.
        uint64_t const s = (snapDraw & ~uint64_t{1023}) | entry;
        ASSERT_EQ(SymbolicRegression::Utils::XorshiftStep(s) & 3, entry);
        for (T value : {T(0.5), T(-7), std::numeric_limits<T>::quiet_NaN()}) {
            SCOPED_TRACE(testing::Message() << "entry " << entry << ", value " << value);
            RandomTape::Plant(s, 1);
            EXPECT_EQ(Bits(MutateOne<T, false>(value)), Bits(plain[entry]));
            RandomTape::Plant(s, 1);
            EXPECT_EQ(Bits(MutateOne<T, true>(value)), Bits(fuzzy[entry]));
        }
    }
    EXPECT_EQ(Bits(ConstMutation<T, false>::predefinedConstants[3]), Bits(plain[3]));
}

// Plants draw t (the third) so that the second draw skips the snap and the
// fourth draw (the direction) has the wanted parity, searching down from `t`.
uint64_t PlantChange(uint64_t t, bool odd) {
    while ((RandomTape::Backward(t) & 1023) < 35 ||
           (SymbolicRegression::Utils::XorshiftStep(t) & 1) != (odd ? 1 : 0)) {
        --t;
    }
    RandomTape::Plant(t, 2);
    return t;
}

TYPED_TEST(ConstMutationTypes, FreshValuesAndScaling) {
    using T = TypeParam;
    T const nan = std::numeric_limits<T>::quiet_NaN();
    // A zero constant gets a fresh value: t = 2^62, 2^63, 2^64 - 1.
    struct Fresh {
        uint64_t draw;
        double plain;
        double fuzzy;
    };
    constexpr Fresh fresh[] = {{1ULL << 62, -0.5, 0.25}, {1ULL << 63, 0, 0.5}, {~0ULL, 1, 1}};
    for (Fresh const& f : fresh) {
        SCOPED_TRACE(f.draw);
        ASSERT_GE(RandomTape::Backward(f.draw) & 1023, 35u);
        RandomTape::Plant(f.draw, 2);
        EXPECT_EQ((MutateOne<T, false>(T(0))), static_cast<T>(f.plain));
        RandomTape::Plant(f.draw, 2);
        EXPECT_EQ((MutateOne<T, true>(-T(0))), static_cast<T>(f.fuzzy));
    }

    // u(t) = 1 (t >= 2^64 - 2^10 in both precisions): factor 2 or 0.
    // u(t) >= 0.9375: factor above 1.77 or below 0.23.
    struct Change {
        std::string_view name;
        uint64_t draw;
        bool odd;
        T value;
        T plain;  // NaN: only the sign and range are checked below
        T fuzzy;
    };
    Change const changes[] = {
        {"DoubledAndClamped", ~0ULL, true, T(0.7), T(1.4), T(1)},
        {"ScaledToZero", ~0ULL, false, T(0.7), T(0), T(0)},
        {"NegativeKeepsSign", ~0ULL, true, T(-0.7), T(-1.4), T(0)},
        {"FuzzyAboveOne", 0xf000000000000000ULL, true, T(0.9), nan, T(1)},
        {"FuzzyNegativeShrunk", 0xf000000000000000ULL, false, T(-0.5), nan, T(0)},
        {"NaNStaysNaN", 0xf000000000000000ULL, true, nan, nan, nan},
    };
    for (Change const& c : changes) {
        SCOPED_TRACE(c.name);
        uint64_t const t = PlantChange(c.draw, c.odd);
        ASSERT_LT(c.draw - t, 1024u);
        T const plain = MutateOne<T, false>(c.value);
        PlantChange(c.draw, c.odd);
        T const fuzzy = MutateOne<T, true>(c.value);
        if (std::isnan(c.plain)) {
            // Sign kept; NaN only from NaN.
            EXPECT_EQ(std::isnan(plain), std::isnan(c.value));
            if (!std::isnan(c.value)) {
                EXPECT_EQ(std::signbit(plain), std::signbit(c.value));
                EXPECT_NE(plain, c.value);
            }
        } else {
            EXPECT_EQ(plain, c.plain);
        }
        EXPECT_EQ(Bits(fuzzy), Bits(c.fuzzy)) << fuzzy;
    }
}

// With no used constant a random one is scaled by 0.995 to 1.005; fuzzy clamps.
TEST(ConstMutation, UnusedConstantNudgedWithinHalfPercent) {
    for (uint64_t s : {~0ULL, 1ULL, 1ULL << 63}) {
        SCOPED_TRACE(s);
        Code<double> plain(CodeSettings{1, 1, 1, 1});
        plain.mConstants[0] = 1;
        plain.mUsedConstants.clear();
        RandomTape::Plant(s, 1);
        ConstMutation<double, false>()(plain);
        EXPECT_GE(plain.mConstants[0], 0.995);
        EXPECT_LE(plain.mConstants[0], 1.005);

        Code<float> fuzzy(CodeSettings{1, 1, 1, 1});
        fuzzy.mConstants[0] = 1;
        fuzzy.mUsedConstants.clear();
        RandomTape::Plant(s, 1);
        ConstMutation<float, true>()(fuzzy);
        EXPECT_GE(fuzzy.mConstants[0], 0.995f);
        EXPECT_LE(fuzzy.mConstants[0], 1.0f);
    }
}

// Many calls: at most one constant changes, always one the list names; fuzzy
// constants that start in [0, 1] stay there; nothing else in the program moves.
template <bool FUZZY>
void CheckInvariants() {
    CodeSettings const settings{2, 6, 3, 1};
    Code<double> code(settings);
    code.mConstants = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    code.mUsedConstants = {1, 4, 4, 0};
    code.mInstructions[2] = {1, 3, 2, 9};
    code.mMask = 0b110;
    ConstMutation<double, FUZZY> const mutate;
    randomState = 0xbb67ae8584caa73bULL;
    for (int run = 0; run < 20000; ++run) {
        std::vector<double> const before = code.mConstants;
        mutate(code);
        int changed = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            if (Bits(code.mConstants[i]) != Bits(before[i])) {
                ++changed;
                ASSERT_TRUE(i == 0 || i == 1 || i == 4) << "unused constant " << i << " changed";
            }
            if (FUZZY) {
                ASSERT_GE(code.mConstants[i], 0.0);
                ASSERT_LE(code.mConstants[i], 1.0);
            }
        }
        ASSERT_LE(changed, 1);
    }
    EXPECT_EQ(code.mUsedConstants, (std::vector<uint32_t>{1, 4, 4, 0}));
    EXPECT_EQ(code.mMask, 0b110u);
    EXPECT_EQ(code.mInstructions[2].reserved, 9u);
    EXPECT_EQ(code.mInstructions[2].a, 1u);
    EXPECT_EQ(code.mConstants[2], 0.3);
}

TEST(ConstMutation, ChangesOnlyUsedConstantsPlain) {
    CheckInvariants<false>();
}
TEST(ConstMutation, ChangesOnlyUsedConstantsAndClampsFuzzy) {
    CheckInvariants<true>();
}

TEST(ConstMutation, ProgramWithoutConstantsDrawsNothing) {
    Code<float> code(CodeSettings{2, 0, 4, 1});
    randomState = 12345;
    ConstMutation<float, false>()(code);
    ConstMutation<float, true>()(code);
    EXPECT_EQ(randomState, 12345u);
    EXPECT_TRUE(code.mConstants.empty());
}

// A used-constant list that does not fit the program is never followed out of bounds.
TEST(ConstMutation, IgnoresUsedIndexBeyondConstants) {
    Code<double> code(CodeSettings{2, 2, 4, 1});
    code.mConstants = {0.25, 0.75};
    code.mUsedConstants = {2, 7};
    randomState = 0x3c6ef372fe94f82bULL;
    for (int run = 0; run < 100; ++run) {
        ConstMutation<double, false>()(code);
    }
    EXPECT_EQ(code.mConstants, (std::vector<double>{0.25, 0.75}));
}

}  // namespace
