// Tests of the solver's construction, formula text and population initialisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "search_fixtures.h"
#include "symbolic_regression/hillclimb/code_storage.h"
#include "symbolic_regression/hillclimb/evaluated_code.h"
#include "symbolic_regression/hillclimb/solver.h"
#include "symbolic_regression/hillclimb/stop_flag.h"

namespace {

using namespace SearchFixtures;
using SymbolicRegression::ComplexityFactor;
using SymbolicRegression::EvaluatedCode;
using SymbolicRegression::Computer::ComplexityInfo;
using SymbolicRegression::Computer::Instruction;
using SymbolicRegression::HillClimb::stopAll;
using SymbolicRegression::Utils::randomState;

// A constructed solver is uninitialised and has no batch lists. Each of its 64 records holds eight
// zero constants and 32 all-zero instructions, and every record and the best score DBL_MAX.
TEST(Solver, NewSolverHoldsZeroProgramsWithTheLargestScore) {
    FloatMath const solver(runSettings);
    EXPECT_FALSE(solver.mInitialized);
    EXPECT_FALSE(solver.mProgramOnly);
    EXPECT_EQ(solver.mInstructionInfo.size(), 15u);
    EXPECT_EQ(solver.mBest.Score(), DBL_MAX);
    EXPECT_EQ(solver.mBest.r2, -DBL_MAX);
    EXPECT_TRUE(solver.mTestBatches.empty());
    EXPECT_TRUE(solver.mFullBatches.empty());
    ASSERT_EQ(solver.mStorage.mCodes.size(), 64u);
    for (auto const& record : solver.mStorage.mCodes) {
        EXPECT_EQ(record.code.mConstants, std::vector<float>(8, 0.0f));
        ASSERT_EQ(record.code.mInstructions.size(), 32u);
        for (Instruction const& instruction : record.code.mInstructions) {
            // OR-ing the four fields gives zero only when each one is zero, so this single check
            // covers the whole instruction.
            EXPECT_EQ(instruction.a | instruction.b | instruction.opcode | instruction.reserved,
                      0u);
        }
        EXPECT_EQ(record.Score(), DBL_MAX);
    }
}

// Record 1 is written while records 0 and 2 still read zero, so the records of a storage do not
// share constant or instruction arrays.
TEST(Solver, RecordsOfAStorageOwnTheirPrograms) {
    SymbolicRegression::CodeStorage<double> storage(3, runSettings);
    storage.mCodes[1].code.mConstants[0] = 2.0;
    storage.mCodes[1].code.mInstructions[0].a = 1;
    EXPECT_EQ(storage.mCodes[0].code.mConstants[0], 0.0);
    EXPECT_EQ(storage.mCodes[2].code.mInstructions[0].a, 0u);
}

TEST(Solver, ComplexityFactorAndScore) {
    struct Case {
        ComplexityInfo info;
        double factor;
    };
    // Each expected factor is an exact binary fraction, so comparing doubles with EXPECT_EQ is
    // exact.
    Case const cases[] = {
        {{5, 2, 1, 0.0, ""}, 11.75},
        {{3, 0, 2, 1.5, ""}, 11.5},
        {{1, 0, 1, 0.0, ""}, 10.25},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(ComplexityFactor(c.info), c.factor);
    }
    EvaluatedCode<float> record;
    record.mse = 0.5;
    record.complexity = 12.0;
    // The expected 6.0 equals mse 0.5 times complexity 12.0.
    EXPECT_EQ(record.Score(), 6.0);
}

// Instruction 0 multiplies x1 by c0, 1 takes its sine, 2 subtracts c1, and 3
// divides by instruction 0 again.
EvaluatedCode<double> PrintedProgram(CodeSettings const& settings) {
    EvaluatedCode<double> record(settings);
    record.code.mConstants[0] = 0.5;
    record.code.mConstants[1] = -1.0;
    // Fields are a, b, opcode, reserved. With two inputs and eight constants, registers 0 and 1
    // are x1 and x2, 2 to 9 are c0 to c7, and instruction k writes register 10 + k, as the
    // expected text below shows.
    record.code.mInstructions = {{0, 2, 1, 0}, {10, 1, 11, 0}, {11, 3, 3, 0}, {12, 10, 4, 0}};
    return record;
}

TEST(Solver, ExpressionIgnoresAStaleMaskAndLeavesTheRecord) {
    CodeSettings const settings{2, 8, 4, 1};
    DoubleMath const solver(settings);
    EvaluatedCode<double> const record = PrintedProgram(settings);
    ASSERT_EQ(record.code.mMask, 0u);
    std::string const expected =
        "((sin((x1*(0.50000000000000000000)))-(-1.00000000000000000000))/"
        "(x1*(0.50000000000000000000)))";
    // The record is const and its mask is still zero, so the text is built without relying on the
    // stored mask.
    EXPECT_EQ(solver.GetExpression(record), expected);
    EXPECT_EQ(record.code.mMask, 0u);
    // Printing also leaves the used-constant counts at zero.
    EXPECT_TRUE(record.code.mUsedConstants == std::vector<uint32_t>(8, 0u));

    // A last instruction that reaches no input is printed all the same.
    EvaluatedCode<double> constant = record;
    // The last instruction now reads only register 3 (c1), and the text holds c1 alone, dropping
    // the instructions it no longer depends on.
    constant.code.mInstructions[3] = {3, 0, 5, 0};
    EXPECT_EQ(solver.GetExpression(constant), "((-1.00000000000000000000))");
}

// The draws an initialisation makes before its first candidate, predicted
// from the generator state it starts with.
struct Lists {
    std::vector<size_t> test;
    std::vector<size_t> full;
    size_t screen;
};

// Replays XorshiftStep from the given state, taking each draw modulo the batch count, so indices
// may repeat within a list.
Lists ExpectedLists(uint64_t state, size_t batches) {
    Lists lists;
    auto draw = [&] {
        state = XorshiftStep(state);
        return static_cast<size_t>(state % batches);
    };
    // Eight or fewer batches are listed in order without drawing. Otherwise eight are drawn, so 9
    // batches cost 8 draws here.
    for (size_t i = 0; i < (batches <= 8 ? batches : 8); ++i) {
        lists.test.push_back(batches <= 8 ? i : draw());
    }
    // Up to 78 batches are listed in order. Above that, 79 are drawn, which is why 78 * 64 + 1
    // rows already yield a 79-entry list.
    for (size_t i = 0; i < (batches <= 78 ? batches : 79); ++i) {
        lists.full.push_back(batches <= 78 ? i : draw());
    }
    // The screening batch is drawn only after both lists, so its value depends on how many draws
    // those took.
    lists.screen = draw();
    return lists;
}

// For each batch count: the lists and the screening batch take their draws
// in order; every slot holds a program that reaches an input, measured on the
// screening batch with complexity 1.0; the best is measured on the test list,
// or on the confirmation list when that one is longer.
TEST(Initialize, BatchListsSlotsAndBest) {
    struct Case {
        size_t rows;
        size_t batches;
    };
    // Batches hold 64 rows, and a partial last batch counts, as 500 rows give 8 and 78 * 64 + 1
    // give 79. The cases sit on each side of the 8 and 78 limits.
    Case const cases[] = {{64, 1},       {500, 8},          {576, 9},
                          {78 * 64, 78}, {78 * 64 + 1, 79}, {79 * 64, 79}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.rows);
        auto const ds = MakeData<float>(c.rows);
        ASSERT_EQ(ds->mBatchCount, c.batches);
        FloatSimple solver(runSettings);
        uint64_t const state = 0x1234567 + c.rows;
        randomState = state;
        solver.Initialize(*ds);
        Lists const lists = ExpectedLists(state, c.batches);
        EXPECT_TRUE(solver.mInitialized);
        EXPECT_EQ(solver.mTestBatches, lists.test);
        EXPECT_EQ(solver.mFullBatches, lists.full);

        std::vector<uint32_t> stack(64);
        for (auto const& slot : solver.mStorage.mCodes) {
            // The analysis runs on a copy, so the unchanged mask shows that the stored mask was
            // already current.
            auto copy = slot;
            EXPECT_FALSE(
                copy.code.IsConstExpression(stack.data(), runSettings, solver.mInstructionInfo));
            EXPECT_EQ(copy.code.mMask, slot.code.mMask);
            EXPECT_EQ(slot.complexity, 1.0);
            Evaluate(solver, *ds, copy, {lists.screen});
            EXPECT_EQ(copy.mse, slot.mse);
            EXPECT_EQ(copy.r2, slot.r2);
        }

        auto best = solver.mBest;
        ASSERT_LT(best.Score(), DBL_MAX);
        // For eight or fewer batches the two lists are identical. Beyond that, the 79-entry or
        // whole-set confirmation list is longer than the 8-entry test list.
        Evaluate(solver, *ds, best, c.batches <= 8 ? lists.test : lists.full);
        EXPECT_EQ(best.mse, solver.mBest.mse);
        EXPECT_EQ(best.r2, solver.mBest.r2);
        EXPECT_EQ(solver.mBest.complexity,
                  ComplexityFactor(best.code.Complexity(stack.data(), runSettings,
                                                        solver.mInstructionInfo, false)));
    }
}

// Initialising again draws nothing and rebuilds nothing: state, image and lists stay as they were.
// Its only effect is to clear the stop flag.
TEST(Initialize, SecondCallOnlyClearsTheStopFlag) {
    auto const ds = MakeData<double>(700);
    DoubleMath solver(runSettings);
    solver.Initialize(*ds);
    auto const image = ImageOf(solver, false);
    auto const lists = std::make_pair(solver.mTestBatches, solver.mFullBatches);
    uint64_t const state = randomState;

    stopAll = true;
    solver.Initialize(*ds);
    EXPECT_FALSE(stopAll);
    EXPECT_EQ(randomState, state);
    EXPECT_EQ(ImageOf(solver, false), image);
    EXPECT_EQ(std::make_pair(solver.mTestBatches, solver.mFullBatches), lists);
}

// When no program can have a finite error the initialisation still returns
// after a bounded number of draws, and the search ends normally with no best.
TEST(Initialize, EndsWhenNoProgramHasAFiniteError) {
    float const targets[] = {std::numeric_limits<float>::quiet_NaN(), 3e38f,
                             std::numeric_limits<float>::infinity()};
    for (float target : targets) {
        SCOPED_TRACE(target);
        // Two constants and eight instructions per program, checked for every slot below.
        CodeSettings const settings{2, 2, 8, 1};
        auto ds = MakeData<float>(70, settings);
        for (size_t r = 0; r < ds->mRowCount; ++r) {
            ds->SetY(0, r, target);
        }
        FloatMath solver(settings);
        solver.Initialize(*ds);
        EXPECT_TRUE(solver.mInitialized);
        EXPECT_EQ(solver.mBest.Score(), DBL_MAX);
        for (auto const& slot : solver.mStorage.mCodes) {
            EXPECT_EQ(slot.code.mInstructions.size(), 8u);
            EXPECT_EQ(slot.code.mConstants.size(), 2u);
            EXPECT_NE(slot.code.mMask & (uint64_t{1} << 7), 0u);
        }
        // The first slot keeps the last program drawn; the others are not drawn for
        // and keep the zero program.
        auto const isZero = [](auto const& code) {
            // The reserved field is ignored, so only a, b and opcode decide whether an instruction
            // counts as zero.
            return std::all_of(code.mInstructions.begin(), code.mInstructions.end(),
                               [](Instruction const& i) { return (i.a | i.b | i.opcode) == 0; });
        };
        EXPECT_FALSE(isZero(solver.mStorage.mCodes.front().code));
        for (size_t i = 1; i < solver.mStorage.mCodes.size(); ++i) {
            EXPECT_TRUE(isZero(solver.mStorage.mCodes[i].code)) << "slot " << i;
        }
        int calls = 0;
        // A one-unit time limit and target 0.0 still produce exactly one report, and the score
        // stays DBL_MAX.
        double const score = solver.Fit(
            *ds, [&](uint64_t, double, double) { ++calls; }, 1, 0.0);
        EXPECT_EQ(score, DBL_MAX);
        EXPECT_EQ(calls, 1);
    }
}

}  // namespace
