// Values of every instruction run through the machine: infinities and NaN, precision, fuzzy
// operation order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "machine_test_support.h"

namespace {

using namespace MachineTests;
namespace SR = SymbolicRegression::Computer;
namespace Basic = SR::Instructions::BasicMath;
namespace Advanced = SR::Instructions::AdvancedMath;
namespace Fz = SR::Instructions::Fuzzy;
using SR::FuzzyDoubleSet;
using SR::FuzzySet;
using SR::MathSet;

/// Runs opcode `op` of TSet on the rows (a[i], b[i]) of a two-input data set
/// and returns the outputs.
template <typename T, typename TSet>
std::vector<T> Apply(uint32_t op, std::vector<T> const& a, std::vector<T> const& b) {
    // Two inputs, no constants, one instruction and one output. The instruction reads registers 0
    // and 1, so a is operand a and b is operand b. `b` must be at least as long as `a`.
    CodeSettings const settings{2, 0, 1, 1};
    Dataset<T> data(a.size(), settings);
    for (size_t r = 0; r < a.size(); ++r) {
        data.SetX(0, r, a[r]);
        data.SetX(1, r, b[r]);
    }
    Machine<T, TSet> machine(settings);
    Code<T> code(settings);
    code.mInstructions[0] = {0, 1, op, 0};
    machine.SetConstants(code);
    // Every batch is executed with onlyUsed false and then copied out by GetY. The returned vector
    // drops the tail of the last batch, keeping a.size() values.
    for (size_t batch = 0; batch < data.mBatchCount; ++batch) {
        machine.mProcessor.Execute(code, data, machine.mMemory, batch, false);
        machine.GetY(data, batch);
    }
    return std::vector<T>(data.DataY(0), data.DataY(0) + a.size());
}

// An expected NaN accepts any NaN, whatever its sign or payload. Otherwise the value must be equal
// after casting to T, and the signbit check also tells -0 from 0, which EXPECT_EQ alone treats as
// equal.
template <typename T>
void ExpectValue(T got, double expected) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << got;
    } else {
        EXPECT_EQ(got, static_cast<T>(expected));
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << "sign of " << got;
    }
}

double const inf = std::numeric_limits<double>::infinity();
double const nan = std::numeric_limits<double>::quiet_NaN();

// inFloat and inDouble differ only where the float result overflows and the double one does not.
struct MathCase {
    std::string_view name;
    uint32_t op;
    double a, b;
    double inFloat, inDouble;
};

MathCase const mathCases[] = {
    {"add inf-inf", OpcodeOf<Basic::add, MathSet>(), inf, -inf, nan, nan},
    {"add overflows float", OpcodeOf<Basic::add, MathSet>(), 3e38, 3e38, inf, 6e38},
    {"mul 0*inf", OpcodeOf<Basic::mul, MathSet>(), 0, inf, nan, nan},
    {"sq2 ignores b", OpcodeOf<Basic::sq2, MathSet>(), -3, nan, 9, 9},
    {"sub inf-inf", OpcodeOf<Basic::sub, MathSet>(), inf, inf, nan, nan},
    {"div 1/0", OpcodeOf<Basic::div, MathSet>(), 1, 0, inf, inf},
    {"div -1/0", OpcodeOf<Basic::div, MathSet>(), -1, 0, -inf, -inf},
    {"div 1/-0", OpcodeOf<Basic::div, MathSet>(), 1, -0.0, -inf, -inf},
    {"div 0/0", OpcodeOf<Basic::div, MathSet>(), 0, 0, nan, nan},
    {"nop keeps -0", OpcodeOf<Basic::nop, MathSet>(), -0.0, 5, -0.0, -0.0},
    {"sqrt -1", OpcodeOf<Advanced::sqrt, MathSet>(), -1, 0, nan, nan},
    {"sqrt -0", OpcodeOf<Advanced::sqrt, MathSet>(), -0.0, 0, -0.0, -0.0},
    {"sqrt 4", OpcodeOf<Advanced::sqrt, MathSet>(), 4, 0, 2, 2},
    {"sqrt inf", OpcodeOf<Advanced::sqrt, MathSet>(), inf, 0, inf, inf},
    {"sqrt nan", OpcodeOf<Advanced::sqrt, MathSet>(), nan, 0, nan, nan},
    {"exp 1000", OpcodeOf<Advanced::exp, MathSet>(), 1000, 0, inf, inf},
    {"exp 100 overflows float only", OpcodeOf<Advanced::exp, MathSet>(), 100, 0, inf,
     std::exp(100.0)},
    {"log 0", OpcodeOf<Advanced::log, MathSet>(), 0, 0, -inf, -inf},
    {"log -1", OpcodeOf<Advanced::log, MathSet>(), -1, 0, nan, nan},
    {"log 1", OpcodeOf<Advanced::log, MathSet>(), 1, 0, 0, 0},
    {"asin 2", OpcodeOf<Advanced::asin, MathSet>(), 2, 0, nan, nan},
    {"acos 2", OpcodeOf<Advanced::acos, MathSet>(), 2, 0, nan, nan},
    {"acos 1", OpcodeOf<Advanced::acos, MathSet>(), 1, 0, 0, 0},
    {"sin inf", OpcodeOf<Advanced::sin, MathSet>(), inf, 0, nan, nan},
    {"sin -0", OpcodeOf<Advanced::sin, MathSet>(), -0.0, 0, -0.0, -0.0},
    {"cos 0", OpcodeOf<Advanced::cos, MathSet>(), 0, 0, 1, 1},
    {"tanh inf", OpcodeOf<Advanced::tanh, MathSet>(), inf, 0, 1, 1},
    {"tanh -inf", OpcodeOf<Advanced::tanh, MathSet>(), -inf, 0, -1, -1},
    {"pow -8^0.5", OpcodeOf<Advanced::pow, MathSet>(), -8, 0.5, nan, nan},
    {"pow 2^10", OpcodeOf<Advanced::pow, MathSet>(), 2, 10, 1024, 1024},
    {"pow 0^-1", OpcodeOf<Advanced::pow, MathSet>(), 0, -1, inf, inf},
    {"pow 2^200 overflows float only", OpcodeOf<Advanced::pow, MathSet>(), 2, 200, inf,
     std::ldexp(1.0, 200)},
};

// Each case runs both types on a 64-row set and on a 3-row set, checking every row.
TEST(InstructionValues, MathSetEdgeValues) {
    for (MathCase const& c : mathCases) {
        SCOPED_TRACE(c.name);
        // Every lane of a full batch and of a short one gives the same value.
        for (size_t rows : {64, 3}) {
            std::vector<float> af(rows, static_cast<float>(c.a)), bf(rows, static_cast<float>(c.b));
            std::vector<double> ad(rows, c.a), bd(rows, c.b);
            std::vector<float> f = Apply<float, MathSet>(c.op, af, bf);
            std::vector<double> d = Apply<double, MathSet>(c.op, ad, bd);
            for (size_t r = 0; r < rows; ++r) {
                ExpectValue(f[r], c.inFloat);
                ExpectValue(d[r], c.inDouble);
            }
        }
    }
}

// The fuzzy operations as stated, each step rounded to T, in this order.
template <typename T>
T StatedFuzzy(uint32_t op, T a, T b) {
    // Reference values: each parenthesised step rounds to T, so the grouping has to match the
    // machine's exactly. In case 2, a = b = 1 gives ((1 * -2) * 1) + 2 = 0, which is xor's false.
    T const one = 1;
    switch (op) {
        case 0:
            return a * b;
        case 1:
            return (a + b) - (a * b);
        case 2:
            return ((a * T(-2)) * b) + (a + b);
        case 3:
            return (a * b) + (one - a);
        case 4:
            return one - (a * b);
        case 5:
            return (a * b) + (one - (a + b));
        case 6:
            return (a * (b + b)) + (one - (a + b));
        default:
            return (one - b) * a;
    }
}

// Opcodes 0-7 here follow the table rows and, or, xor, impl, nand, nor, nxor, nimpl.
bool BooleanFuzzy(uint32_t op, bool a, bool b) {
    switch (op) {
        case 0:
            return a && b;
        case 1:
            return a || b;
        case 2:
            return a != b;
        case 3:
            return !a || b;
        case 4:
            return !(a && b);
        case 5:
            return !(a || b);
        case 6:
            return a == b;
        default:
            return a && !b;
    }
}

// Rows 0-3 must give exactly 0 or 1 under each truth table. Rows 4-199 must match StatedFuzzy.
// Opcodes 0-7 are tried, one per row of the set.
template <typename T, typename TSet>
void CheckFuzzySet() {
    // Operands 0 and 1 in all four combinations, then random ones inside and
    // outside [0, 1]: nothing is clamped and the order of the steps shows.
    std::vector<T> a = {0, 0, 1, 1}, b = {0, 1, 0, 1};
    // The fixed seed makes the random operands the same on every run.
    Xorshift rng{0x5eed};
    while (a.size() < 200) {
        a.push_back(static_cast<T>(rng.Uniform(-0.5, 1.5)));
        b.push_back(static_cast<T>(rng.Uniform(-0.5, 1.5)));
    }
    for (uint32_t op = 0; op < 8; ++op) {
        SCOPED_TRACE(op);
        std::vector<T> got = Apply<T, TSet>(op, a, b);
        for (size_t r = 0; r < 4; ++r) {
            EXPECT_EQ(got[r], BooleanFuzzy(op, a[r] != 0, b[r] != 0) ? T(1) : T(0));
        }
        for (size_t r = 4; r < a.size(); ++r) {
            T const want = StatedFuzzy(op, a[r], b[r]);
            // An ASSERT failure returns from CheckFuzzySet, ending the remaining opcodes, and
            // prints the operands that differed.
            ASSERT_TRUE(SameValue(got[r], want))
                << a[r] << " " << b[r] << ": " << got[r] << " instead of " << want;
        }
    }
}

TEST(InstructionValues, FuzzyTruthTablesAndStepOrder) {
    CheckFuzzySet<float, FuzzySet>();
    CheckFuzzySet<double, FuzzyDoubleSet>();
}

// f_nor(0.5, 0.5) = 1 - 1 + 0.25 = 0.25. f_nxor gives 0 + 2 * 0.25 = 0.5. f_and(2, 3) = 6, since
// operands outside [0, 1] pass through unchanged.
TEST(InstructionValues, FuzzyExamples) {
    auto one = [](uint32_t op, float a, float b) {
        return Apply<float, FuzzySet>(op, {a}, {b})[0];
    };
    EXPECT_EQ(one(OpcodeOf<Fz::f_nor, FuzzySet>(), 0.5f, 0.5f), 0.25f);
    EXPECT_EQ(one(OpcodeOf<Fz::f_nxor, FuzzySet>(), 0.5f, 0.5f), 0.5f);
    EXPECT_EQ(one(OpcodeOf<Fz::f_and, FuzzySet>(), 2.0f, 3.0f), 6.0f);
    // Nothing is guarded: 0 * inf and inf - inf are NaN.
    float const infF = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(std::isnan(one(OpcodeOf<Fz::f_and, FuzzySet>(), 0.0f, infF)));
    // f_or(inf, 1) = (inf + 1) - inf * 1 = inf - inf.
    EXPECT_TRUE(std::isnan(one(OpcodeOf<Fz::f_or, FuzzySet>(), infF, 1.0f)));
    // 1 - (a + b) rather than (1 - a) - b: the float nearest 0.81, where the
    // other order gives the float just below it.
    float const a = 0.1f, b = 0.1f;
    // This is the same formula grouped as ((1 - a) - b) + ab, kept in float for comparison.
    float const otherOrder = ((1.0f - a) - b) + a * b;
    float const nor = one(OpcodeOf<Fz::f_nor, FuzzySet>(), a, b);
    EXPECT_EQ(nor, 0.81f);
    EXPECT_EQ(otherOrder, std::nextafter(0.81f, 0.0f));
    // The double set gives the same 0.25 for f_nor at 0.5, 0.5.
    std::vector<double> const norD =
        Apply<double, FuzzyDoubleSet>(OpcodeOf<Fz::f_nor_d, FuzzyDoubleSet>(), {0.5}, {0.5});
    EXPECT_EQ(norD[0], 0.25);
}

}  // namespace
