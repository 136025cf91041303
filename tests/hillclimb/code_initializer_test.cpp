// Tests of the random program generator: draw order, invariants, constant range.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "random_tape.h"
#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/hillclimb/code_initializer.h"

namespace {

using SymbolicRegression::CodeInitializer;
using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::Code;
using SymbolicRegression::Computer::Instruction;
using SymbolicRegression::Utils::randomState;

struct Case {
    std::string_view name;
    CodeSettings settings;
    uint64_t opCount;
    double min;
    double max;
};

constexpr Case cases[] = {
    {"RunShape", SymbolicRegression::RunSettings(3), 6, 0.0, 1.0},
    {"NoConstants", {1, 0, 5, 1}, 15, 0.0, 1.0},
    {"LongProgram", {2, 1, 64, 1}, 8, 0.0, 1.0},
    {"OneInstruction", {5, 3, 1, 1}, 6, -2.0, 3.0},
};

// The program the generator should draw from `state`, built draw by draw.
template <typename T>
Code<T> Expected(Case const& c, uint64_t state) {
    // The tape replays the draws that follow `state`, one per Next, so the expected program can be
    // rebuilt without calling the generator.
    RandomTape::Tape tape{state};
    uint64_t const inputs = c.settings.inputCount;
    uint64_t const consts = c.settings.constCount;
    // With constants a leaf takes two draws, and both are always taken: t chooses a constant when
    // t % 7 == 0, and v picks within the chosen range. For example, with 3 inputs and 2 constants,
    // t = 14 and v = 5 give register 3 + 5 % 2 = 4. Without constants a leaf is a single draw.
    auto leaf = [&]() -> uint64_t {
        if (consts == 0) {
            return tape.Next() % inputs;
        }
        uint64_t const t = tape.Next();
        uint64_t const v = tape.Next();
        return t % 7 == 0 ? inputs + v % consts : v % inputs;
    };
    // Instruction 0 has no earlier result, so it goes straight to a leaf with no choice draw.
    // Later instructions pick an earlier result in 850 of 1000 draws. A result index of inputs +
    // consts + draw % k keeps every operand below instruction k's own register.
    auto operand = [&](uint64_t k) -> uint32_t {
        if (k == 0) {
            return static_cast<uint32_t>(leaf());
        }
        if (tape.Next() % 1000 >= 150) {
            return static_cast<uint32_t>(inputs + consts + tape.Next() % k);
        }
        return static_cast<uint32_t>(leaf());
    };

    Code<T> code(c.settings);
    for (uint32_t k = 0; k < c.settings.codeSize; ++k) {
        Instruction& instruction = code.mInstructions[k];
        instruction.a = operand(k);
        instruction.b = operand(k);
        // The share draw and the value draw are both always taken. The opcode comes from the whole
        // set in 350 of 1000 cases and from the first 5 otherwise.
        bool const anyOpcode = tape.Next() % 1000 < 350;
        uint64_t const v = tape.Next();
        instruction.opcode = static_cast<uint32_t>(v % (anyOpcode ? c.opCount : 5));
    }
    T const min = static_cast<T>(c.min);
    T const max = static_cast<T>(c.max);
    // Constants are drawn only after every instruction. Each one scales its draw to (0, 1] by
    // 2^-64, applied after the multiplication by the range width.
    for (T& constant : code.mConstants) {
        constant = min + ((max - min) * static_cast<T>(tape.Next())) * static_cast<T>(0x1p-64);
    }
    // The global state is left where the generator must leave it, so the caller can read the
    // expected end state.
    randomState = tape.state;
    return code;
}

template <typename T>
auto Bits(T value) {
    if constexpr (sizeof(T) == 4) {
        return std::bit_cast<uint32_t>(value);
    } else {
        return std::bit_cast<uint64_t>(value);
    }
}

template <typename T>
void ExpectSameProgram(Code<T> const& actual, Code<T> const& expected) {
    // An assert, not an expect, so that the loop below never indexes past a shorter vector.
    ASSERT_EQ(actual.mInstructions.size(), expected.mInstructions.size());
    for (size_t k = 0; k < actual.mInstructions.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(actual.mInstructions[k].a, expected.mInstructions[k].a);
        EXPECT_EQ(actual.mInstructions[k].b, expected.mInstructions[k].b);
        EXPECT_EQ(actual.mInstructions[k].opcode, expected.mInstructions[k].opcode);
    }
    ASSERT_EQ(actual.mConstants.size(), expected.mConstants.size());
    for (size_t i = 0; i < actual.mConstants.size(); ++i) {
        EXPECT_EQ(Bits(actual.mConstants[i]), Bits(expected.mConstants[i])) << "constant " << i;
    }
}

template <typename T>
class CodeInitializerTypes : public testing::Test {};
using ValueTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(CodeInitializerTypes, ValueTypes);

TYPED_TEST(CodeInitializerTypes, DrawsInDocumentedOrder) {
    using T = TypeParam;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CodeInitializer<T> const init(&c.settings, c.opCount, static_cast<T>(c.min),
                                      static_cast<T>(c.max));
        // Each run starts from the previous run's end state, so the 50 runs see different draws
        // without needing fresh seeds.
        uint64_t state = 0x9e3779b97f4a7c15ULL;
        for (int run = 0; run < 50; ++run) {
            Code<T> const expected = Expected<T>(c, state);
            // Captured before the rewind below overwrites the global state.
            uint64_t const endState = randomState;

            // The rewind lets the generator consume exactly the draws that Expected consumed.
            randomState = state;
            Code<T> actual(c.settings);
            init(actual);
            ExpectSameProgram(actual, expected);
            // Equal programs could still hide an extra or a missing draw; the matching end state
            // rules that out.
            ASSERT_EQ(randomState, endState) << "run " << run << " drew a different count";
            state = endState;
        }
    }
}

// Instruction 0 draws no result-or-leaf choice, and without constants each
// leaf is one draw: a, b, opcode share, opcode value.
TEST(CodeInitializer, FirstInstructionWithoutConstantsTakesFourDraws) {
    // 3 inputs, 0 constants and 1 instruction, so the whole program takes exactly four draws.
    CodeSettings const settings{3, 0, 1, 1};
    CodeInitializer<float> const init(&settings, 15, 0.0f, 1.0f);
    for (uint64_t seed : {1ULL, 0x123456789abcdefULL, 0xf1ec5ca35791df4bULL}) {
        RandomTape::Tape tape{seed};
        uint64_t const d[] = {tape.Next(), tape.Next(), tape.Next(), tape.Next()};
        randomState = seed;
        Code<float> code(settings);
        init(code);
        EXPECT_EQ(code.mInstructions[0].a, d[0] % 3);
        EXPECT_EQ(code.mInstructions[0].b, d[1] % 3);
        EXPECT_EQ(code.mInstructions[0].opcode, d[3] % (d[2] % 1000 < 350 ? 15 : 5));
        // The state after the generator equals the last draw. This shows that a draw is the new
        // state, and that no constant draw follows when there are no constants.
        EXPECT_EQ(randomState, d[3]);
    }
}

// Over many programs: the register invariant, the opcode bound, constants in
// (min, max], and the members the generator must not touch.
TEST(CodeInitializer, KeepsInvariantsAndLeavesDerivedMembersAlone) {
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CodeInitializer<double> const init(&c.settings, c.opCount, c.min, c.max);
        // Instruction k writes register firstResult + k, so its operands must lie below that.
        uint32_t const firstResult = c.settings.inputCount + c.settings.constCount;
        Code<double> code(c.settings);
        for (uint32_t k = 0; k < c.settings.codeSize; ++k) {
            // Each reserved field gets a distinct sentinel, so a write to it, or a shuffle between
            // instructions, would be caught.
            code.mInstructions[k].reserved = 0xabc00000u + k;
        }
        code.mMask = 0x5555aaaa5555aaaaULL;
        code.mUsedConstants = {7, 7, 1};
        randomState = 0x2545f4914f6cdd1dULL;
        // Over 2000 programs every opcode must turn up, including those above 4, which are reached
        // only through the 350-in-1000 share.
        std::vector<bool> seenOpcode(c.opCount, false);
        for (int run = 0; run < 2000; ++run) {
            init(code);
            for (uint32_t k = 0; k < c.settings.codeSize; ++k) {
                Instruction const& instruction = code.mInstructions[k];
                ASSERT_LT(instruction.a, firstResult + k);
                ASSERT_LT(instruction.b, firstResult + k);
                ASSERT_LT(instruction.opcode, c.opCount);
                ASSERT_EQ(instruction.reserved, 0xabc00000u + k);
                seenOpcode[instruction.opcode] = true;
            }
            for (double constant : code.mConstants) {
                // Strictly greater: a constant never equals min, matching the (0, 1] scaling.
                ASSERT_GT(constant, c.min);
                ASSERT_LE(constant, c.max);
            }
        }
        EXPECT_EQ(code.mMask, 0x5555aaaa5555aaaaULL);
        EXPECT_EQ(code.mUsedConstants, (std::vector<uint32_t>{7, 7, 1}));
        for (uint64_t op = 0; op < c.opCount; ++op) {
            EXPECT_TRUE(seenOpcode[op]) << "opcode " << op << " never drawn";
        }
    }
}

// The constant is the draw scaled to (0, 1]; the top draws round up to 1.
TEST(CodeInitializer, ConstantConversionReachesOneButNeverZero) {
    struct Conversion {
        uint64_t draw;
        float asFloat;
        double asDouble;
    };
    // Draw 2^63 maps to exactly 0.5. The top draws round to 1 when the draw is converted to float,
    // and the lowest 2^10 draws below the maximum round to 1 even in double. The draw 1 gives the
    // smallest value, 2^-64.
    constexpr Conversion conversions[] = {
        {1ULL << 63, 0.5f, 0.5},
        {~0ULL, 1.0f, 1.0},
        {~0ULL - (1ULL << 39) + 1, 1.0f, 1.0 - 0x1p-25},
        {~0ULL - (1ULL << 10) + 1, 1.0f, 1.0},
        {1, 0x1p-64f, 0x1p-64},
    };
    // A program of constants only: its one draw is the constant's.
    CodeSettings const settings{1, 1, 0, 1};
    for (Conversion const& c : conversions) {
        SCOPED_TRACE(c.draw);
        // The draw is planted as the next one, so the single constant draw of this
        // zero-instruction program is c.draw.
        RandomTape::Plant(c.draw);
        Code<float> f(settings);
        CodeInitializer<float>(&settings, 6, 0.0f, 1.0f)(f);
        EXPECT_EQ(f.mConstants[0], c.asFloat);

        RandomTape::Plant(c.draw);
        Code<double> d(settings);
        CodeInitializer<double>(&settings, 6, 0.0, 1.0)(d);
        EXPECT_EQ(d.mConstants[0], c.asDouble);
    }
}

}  // namespace
