// Tests of the register machine: batches and rows, the order of the error sums, batch lists,
// evaluation scope.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "machine_test_support.h"

namespace {

using namespace MachineTests;
using SymbolicRegression::Computer::SimpleSet;
using SymbolicRegression::Utils::Result;

// SimpleSet opcodes.
constexpr uint32_t add = 0, mul = 1, sq2 = 2, sub = 3, nop = 5;

template <typename T>
class MachineTest : public testing::Test {};
using ValueTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(MachineTest, ValueTypes);

/// One input column x0 and one target column filled from functions of the row;
/// the unused tail of the last batch holds `tail` in both.
template <typename T, typename FX, typename FY>
Dataset<T> OneInput(size_t rows, FX x, FY y, T tail = std::numeric_limits<T>::quiet_NaN()) {
    Dataset<T> data(rows, CodeSettings{1, 0, 1, 1});
    for (size_t r = 0; r < data.mBatchCount * 64; ++r) {
        data.mX[0]->mData[r] = r < rows ? static_cast<T>(x(r)) : tail;
        data.mY[0]->mData[r] = r < rows ? static_cast<T>(y(r)) : tail;
    }
    return data;
}

/// The program nop(x0): its output is the input column.
template <typename T>
Code<T> Identity() {
    Code<T> code(CodeSettings{1, 0, 1, 1});
    code.mInstructions[0] = {0, 0, nop, 0};
    code.mMask = 1;
    return code;
}

TYPED_TEST(MachineTest, CountsOnlyTheRowsOfTheLastBatch) {
    using T = TypeParam;
    for (size_t rows : {64, 65, 100, 128, 130}) {
        SCOPED_TRACE(rows);
        // Output minus target is 1 in every row; NaN fills the unused lanes.
        Dataset<T> data = OneInput<T>(
            rows, [](size_t r) { return r; }, [](size_t r) { return r - 1.0; });
        Machine<T, SimpleSet> machine(CodeSettings{1, 0, 1, 1});
        for (bool onlyUsed : {false, true}) {
            Result const result = machine.ComputeSqErr(data, Identity<T>(), {}, onlyUsed);
            EXPECT_EQ(result.rowCount, static_cast<double>(rows));
            EXPECT_EQ(result.sqErr, std::vector<double>{static_cast<double>(rows)});
        }
    }
}

struct SumCase {
    size_t rows;
    double expected;
};

// Row 0 has the squared error `big`, every other row 1. Where 1 is below half
// an ulp of `big`, a plain loop gives `big` and an exact sum big + rows - 1;
// the machine's order (four partial vectors per block of 4 W rows, folded in
// halves, then the rows after the last whole block one by one) gives these.
template <typename T>
void CheckSumOrder(T big, std::vector<SumCase> const& cases) {
    for (SumCase const& c : cases) {
        SCOPED_TRACE(c.rows);
        Dataset<T> data = OneInput<T>(
            c.rows, [&](size_t r) { return r == 0 ? std::sqrt(big) : T(1); },
            [](size_t) { return 0; });
        Machine<T, SimpleSet> machine(CodeSettings{1, 0, 1, 1});
        Result const result = machine.ComputeSqErr(data, Identity<T>(), {}, true);
        EXPECT_EQ(result.sqErr[0], c.expected);
    }
}

TEST(Machine, FloatSumOrder) {
    double const big = 0x1p24;
    CheckSumOrder<float>(0x1p24f, {{64, big + 62}, {40, big + 32}, {20, big}});
}

TEST(Machine, DoubleSumOrder) {
    double const big = 0x1p54;
    CheckSumOrder<double>(big, {{64, big + 60}, {40, big + 28}, {20, big + 12}, {10, big}});
}

TEST(Machine, FloatBatchSumOverflowsBeforeTheDoubleTotal) {
    Dataset<float> data = OneInput<float>(
        64, [](size_t) { return 1e19; }, [](size_t) { return 0; });
    Machine<float, SimpleSet> machine(CodeSettings{1, 0, 1, 1});
    EXPECT_EQ(machine.ComputeSqErr(data, Identity<float>(), {}, true).sqErr[0],
              std::numeric_limits<double>::infinity());
}

TYPED_TEST(MachineTest, BatchListsAreEvaluatedInListOrder) {
    using T = TypeParam;
    // 250 rows: batch sums 2^54, 2, 2 and 1 (batch 3 holds 58 rows). In
    // double, 2^54 + 2 rounds back to 2^54, while 2 + 2 + 1 first makes 5.
    Dataset<T> data = OneInput<T>(
        250,
        [](size_t r) {
            return r == 0                                                   ? 0x1p27
                   : r == 64 || r == 65 || r == 128 || r == 129 || r == 200 ? 1.0
                                                                            : 0.0;
        },
        [](size_t) { return 0; });
    Machine<T, SimpleSet> machine(CodeSettings{1, 0, 1, 1});
    auto run = [&](std::vector<size_t> const& list) {
        return machine.ComputeSqErr(data, Identity<T>(), list, true);
    };
    struct ListCase {
        std::vector<size_t> list;
        double rowCount;
        double sum;
    };
    ListCase const cases[] = {
        {{}, 250, 0x1p54},
        {{0, 1, 2, 3}, 250, 0x1p54},
        {{3, 2, 1, 0}, 250, 0x1p54 + 4},
        {{3}, 58, 1},
        {{3, 3}, 116, 2},
        {{1, 1}, 128, 4},
        {{2, 1, 0}, 192, 0x1p54 + 4},
    };
    for (ListCase const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.list));
        Result const result = run(c.list);
        EXPECT_EQ(result.rowCount, c.rowCount);
        EXPECT_EQ(result.sqErr, std::vector<double>{c.sum});
    }
}

TYPED_TEST(MachineTest, OnlyUsedRunsTheMarkedInstructions) {
    using T = TypeParam;
    CodeSettings const settings{1, 1, 2, 1};  // x0, c0, r0 = register 2, r1 = register 3
    Dataset<T> data = OneInput<T>(
        3, [](size_t r) { return r + 1.0; }, [](size_t) { return 0; });
    Machine<T, SimpleSet> machine(settings);
    Code<T> code(settings);
    code.mConstants[0] = 1;
    code.mInstructions[0] = {0, 1, add, 0};  // x0 + c0
    code.mInstructions[1] = {2, 0, nop, 0};  // r0
    auto output = [&](bool onlyUsed) {
        machine.SetConstants(code);
        machine.mProcessor.Execute(code, data, machine.mMemory, 0, onlyUsed);
        machine.GetY(data, 0);
        return std::vector<T>(data.DataY(0), data.DataY(0) + 3);
    };
    EXPECT_EQ(output(false), (std::vector<T>{2, 3, 4}));
    // Instruction 0 is not marked: r0 keeps x0 + 1 although c0 is now 5.
    code.mConstants[0] = 5;
    code.mMask = 0b10;
    EXPECT_EQ(output(true), (std::vector<T>{2, 3, 4}));
    // Nothing marked: the output register keeps its contents.
    code.mInstructions[1] = {2, 0, sq2, 0};
    code.mMask = 0;
    EXPECT_EQ(output(true), (std::vector<T>{2, 3, 4}));
    // Without onlyUsed every instruction runs, whatever the mask.
    EXPECT_EQ(output(false), (std::vector<T>{36, 49, 64}));
}

TYPED_TEST(MachineTest, OpcodeOutsideTheSetWritesNothing) {
    using T = TypeParam;
    CodeSettings const settings{1, 0, 2, 1};
    Dataset<T> data = OneInput<T>(
        128, [](size_t r) { return r; }, [](size_t) { return 0; });
    Machine<T, SimpleSet> machine(settings);
    Code<T> code(settings);
    code.mInstructions[0] = {0, 0, add, 0};  // 2 x0
    code.mInstructions[1] = {1, 0, nop, 0};
    machine.SetConstants(code);
    machine.mProcessor.Execute(code, data, machine.mMemory, 0, false);
    // On batch 1, instruction 0 has opcode 6: its result batch still holds batch 0's values.
    code.mInstructions[0].opcode = 6;
    machine.mProcessor.Execute(code, data, machine.mMemory, 1, false);
    machine.GetY(data, 1);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(data.DataY(0)[64 + i], T(2 * i));
    }
}

// Prediction runs every instruction, whatever the mask (0 here), and copies
// the rows of every batch but not the tail of the last one.
TYPED_TEST(MachineTest, PredictWritesEveryRowAndLeavesTheTail) {
    using T = TypeParam;
    CodeSettings const settings{1, 0, 1, 1};
    Dataset<T> data = OneInput<T>(
        130, [](size_t r) { return r; }, [](size_t) { return 0; }, T(-7));
    Machine<T, SimpleSet> machine(settings);
    Code<T> code(settings);
    code.mInstructions[0] = {0, 0, sq2, 0};
    machine.Predict(data, code);
    T const* y = data.DataY(0);
    for (size_t r = 0; r < 192; ++r) {
        EXPECT_EQ(y[r], r < 130 ? T(r * r) : T(-7)) << r;
    }
}

TYPED_TEST(MachineTest, ConstantsLoadIntoTheirBatches) {
    using T = TypeParam;
    CodeSettings const settings{1, 2, 2, 1};  // x0, c0, c1, r0, r1
    Dataset<T> data = OneInput<T>(
        70, [](size_t r) { return r; }, [](size_t) { return 0; });
    Machine<T, SimpleSet> machine(settings);
    Code<T> code(settings);
    code.mConstants = {3, 4};
    code.mInstructions[0] = {0, 1, mul, 0};  // x0 * c0
    code.mInstructions[1] = {3, 2, sub, 0};  // r0 - c1
    Result const result = machine.ComputeSqErr(data, code, {}, false);
    double expected = 0;  // every term and partial sum is an exact integer
    for (size_t r = 0; r < 70; ++r) {
        expected += (3.0 * r - 4) * (3.0 * r - 4);
    }
    EXPECT_EQ(result.sqErr[0], expected);
    // A program with one constant leaves constant batch 1 as it was.
    Code<T> shorter = code;
    shorter.mConstants = {1};
    shorter.mInstructions[0] = {2, 2, nop, 0};  // c1
    shorter.mInstructions[1] = {1, 3, add, 0};  // c0 + r0
    machine.SetConstants(shorter);
    machine.mProcessor.Execute(shorter, data, machine.mMemory, 1, false);
    machine.GetY(data, 1);
    EXPECT_EQ(data.DataY(0)[69], T(5));
}

// More than 64 constants, loaded in words of 64: every batch holds its
// constant after loads that change some, none or all of them.
TYPED_TEST(MachineTest, ManyConstantsLoadWhereTheyChanged) {
    using T = TypeParam;
    for (uint32_t count : {64u, 65u, 130u}) {
        CodeSettings const settings{1, count, 1, 1};
        Machine<T, SimpleSet> machine(settings);
        Code<T> code(settings);
        Xorshift rng{count};
        for (int round = 0; round < 6; ++round) {
            for (uint32_t j = 0; j < count; ++j) {
                if (round == 0 || rng.Below(round) == 0) {
                    code.mConstants[j] = static_cast<T>(rng.Below(1000));
                }
            }
            machine.SetConstants(code);
            for (uint32_t j = 0; j < count; ++j) {
                T const* batch = machine.mMemory.mRegisters[1 + j];
                ASSERT_EQ(batch[0], code.mConstants[j]) << count << " constants, #" << j;
                ASSERT_EQ(batch[63], code.mConstants[j]) << count << " constants, #" << j;
            }
        }
    }
}

TYPED_TEST(MachineTest, WithoutConstantsOrOutputs) {
    using T = TypeParam;
    CodeSettings const noConstants{2, 0, 2, 1};  // x0, x1, r0, r1
    Dataset<T> data(65, noConstants);
    for (size_t r = 0; r < 65; ++r) {
        data.SetX(0, r, T(r));
        data.SetX(1, r, T(1));
        data.SetY(0, r, T(0));
    }
    Machine<T, SimpleSet> machine(noConstants);
    Code<T> code(noConstants);
    code.mInstructions[0] = {0, 1, sub, 0};  // x0 - x1
    code.mInstructions[1] = {2, 0, mul, 0};  // r0 * x0
    machine.SetConstants(code);
    machine.mProcessor.Execute(code, data, machine.mMemory, 1, false);
    machine.GetY(data, 1);
    EXPECT_EQ(data.DataY(0)[64], T(63 * 64));

    // No target columns: rows are counted, nothing is summed or copied.
    CodeSettings const noOutputs{1, 0, 1, 0};
    Dataset<T> inputsOnly(100, noOutputs);
    for (size_t r = 0; r < 100; ++r) {
        inputsOnly.SetX(0, r, T(r));
    }
    Machine<T, SimpleSet> silent(noOutputs);
    Result const result = silent.ComputeSqErr(inputsOnly, Code<T>(noOutputs), {1, 0}, false);
    EXPECT_EQ(result.rowCount, 100.0);
    EXPECT_TRUE(result.sqErr.empty());
    silent.GetY(inputsOnly, 1);
}

TEST(Machine, AnEmptyDataSetGivesZeroSums) {
    Dataset<double> data(0, CodeSettings{1, 0, 1, 1});
    Machine<double, SimpleSet> machine(CodeSettings{1, 0, 1, 1});
    Result const result = machine.ComputeSqErr(data, Identity<double>(), {}, true);
    EXPECT_EQ(result.rowCount, 0.0);
    EXPECT_EQ(result.sqErr, std::vector<double>{0.0});
}

TEST(Machine, OperandsAreFetchedEvenWhenUnused) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A model with two inputs over a one-column table: the ignored b of sq2,
    // and both operands of an opcode outside the set, still name column 1.
    CodeSettings const settings{2, 0, 1, 1};
    Dataset<float> data(10, CodeSettings{1, 0, 1, 1});
    Machine<float, SimpleSet> machine(settings);
    Code<float> code(settings);
    code.mInstructions[0] = {0, 1, sq2, 0};
    EXPECT_DEATH(machine.mProcessor.Execute(code, data, machine.mMemory, 0, false),
                 "x < mX.size\\(\\)");
    code.mInstructions[0] = {0, 1, 99, 0};
    EXPECT_DEATH(machine.mProcessor.Execute(code, data, machine.mMemory, 0, false),
                 "x < mX.size\\(\\)");
#endif
}

// Random programs of every variant against a row-at-a-time evaluation of the
// same instructions: register mapping, dispatch and the inline square root.
template <typename TVariant>
class VariantTest : public testing::Test {};
TYPED_TEST_SUITE(VariantTest, AllVariants);

TYPED_TEST(VariantTest, MatchesRowByRowReference) {
    using T = typename TypeParam::T;
    using Set = typename TypeParam::Set;
    CodeSettings const settings{3, 4, 16, 1};
    Xorshift rng{0x1234567};
    Dataset<T> data(130, settings);
    FillRandom(data, rng, -2.0, 2.0);
    Machine<T, Set> machine(settings);
    for (int p = 0; p < 30; ++p) {
        Code<T> const code = RandomProgram<T, Set>(settings, rng);
        machine.SetConstants(code);
        for (size_t b = 0; b < data.mBatchCount; ++b) {
            machine.mProcessor.Execute(code, data, machine.mMemory, b, p % 2 == 0);
            machine.GetY(data, b);
        }
        RowInterpreter<T, Set> reference(code, settings);
        for (size_t r = 0; r < data.mRowCount; ++r) {
            T const want = reference.Row(data, r);
            ASSERT_TRUE(SameValue(data.DataY(0)[r], want))
                << "program " << p << " row " << r << ": " << data.DataY(0)[r] << " instead of "
                << want;
        }
    }
}

}  // namespace
