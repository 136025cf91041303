// The acceptance and stop rules of the search, each on data where the rule alone decides
// the outcome: a plateau on which every program has the same mse, and targets that one
// known program fits exactly.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "search_fixtures.h"
#include "symbolic_regression/computer/instruction.h"
#include "symbolic_regression/hillclimb/code_initializer.h"
#include "symbolic_regression/hillclimb/evaluated_code.h"
#include "symbolic_regression/hillclimb/stop_flag.h"
#include "symbolic_regression/utils/random.h"

namespace {

using namespace SearchFixtures;
using SymbolicRegression::CodeInitializer;
using SymbolicRegression::ComplexityFactor;
using SymbolicRegression::Computer::Instruction;
using SymbolicRegression::HillClimb::stopAll;
using SymbolicRegression::Utils::NextRandom;
using SymbolicRegression::Utils::randomState;
using Record = SymbolicRegression::EvaluatedCode<double>;

double const inf = std::numeric_limits<double>::infinity();
double const nan = std::numeric_limits<double>::quiet_NaN();

/// One batch of inputs in (0, 1] and targets 1e150 or 2e150. No program of moderate output
/// moves a target by a rounding step, so every such program has the same mse on every list
/// (there is only the one batch), while the targets still have a variance.
std::unique_ptr<Dataset<double>> Plateau() {
    auto ds = MakeData<double>(64);
    for (size_t r = 0; r < 64; ++r) {
        ds->SetY(0, r, r % 2 == 0 ? 1e150 : 2e150);
    }
    return ds;
}

/// One batch of small integer inputs and the target x1 + x2, which ExactProgram computes
/// without rounding.
std::unique_ptr<Dataset<double>> SumOfTwoInputs() {
    auto ds = std::make_unique<Dataset<double>>(64, runSettings);
    for (size_t r = 0; r < 64; ++r) {
        double const x[3] = {double(r % 7), double(r % 5), double(r % 3)};
        for (uint32_t i = 0; i < 3; ++i) {
            ds->SetX(i, r, x[i]);
        }
        ds->SetY(0, r, x[0] + x[1]);
    }
    return ds;
}

/// A program whose output is add(x`a`, x`b`) and which reads no constant; every earlier
/// instruction is add(x1, x1).
Record AddProgram(uint32_t a, uint32_t b) {
    Record record(runSettings);
    for (Instruction& instruction : record.code.mInstructions) {
        instruction = {0, 0, 0, 0};
    }
    record.code.mInstructions.back() = {a, b, 0, 0};
    return record;
}
Record ExactProgram() {
    return AddProgram(0, 1);
}
Record InexactProgram() {
    return AddProgram(0, 2);
}

/// A solver as a restored image leaves it (no batch lists, so every evaluation covers every
/// batch) with a population of the one record `slot`, whose stored mse is `slotMse`, and a
/// best whose mse is `bestMse` with complexity 1.
std::unique_ptr<DoubleSimple> OneSlotSolver(Record slot, double slotMse, double bestMse) {
    auto solver = std::make_unique<DoubleSimple>(runSettings);
    std::vector<uint32_t> stack(64);
    slot.code.IsConstExpression(stack.data(), runSettings, solver->mInstructionInfo);
    slot.mse = slotMse;
    solver->mBest = slot;
    solver->mBest.mse = bestMse;
    solver->mBest.complexity = 1.0;
    solver->mStorage.mCodes = {slot};
    solver->mInitialized = true;
    return solver;
}

bool SameProgram(Record const& x, Record const& y) {
    if (x.code.mConstants != y.code.mConstants ||
        x.code.mInstructions.size() != y.code.mInstructions.size()) {
        return false;
    }
    for (size_t k = 0; k < x.code.mInstructions.size(); ++k) {
        Instruction const& i = x.code.mInstructions[k];
        Instruction const& j = y.code.mInstructions[k];
        if (i.a != j.a || i.b != j.b || i.opcode != j.opcode) {
            return false;
        }
    }
    return true;
}

// The initialisation replayed from its generator state on the plateau, where every valid
// candidate ties on mse: each slot keeps the first of its three valid candidates, and the
// best is the first third candidate of the lowest score, not a later one of equal score.
// Programs of two instructions make equal scores common.
TEST(InitializeRules, TiesKeepTheEarlierCandidate) {
    CodeSettings const settings{3, 2, 2, 1};
    auto const ds = Plateau();
    DoubleSimple solver(settings);
    uint64_t const state = 0x5eed1234ULL;
    randomState = state;
    solver.Initialize(*ds);

    // One batch: no list draws, then the draw of the screening batch (always 0).
    randomState = state;
    NextRandom();
    CodeInitializer<double> const generate(&solver.mSettings, DoubleSimple::opCount, 0.0, 1.0);
    std::vector<uint32_t> stack(4);
    Record candidate(settings);
    Record best;
    int bestTies = 0;
    for (Record const& slot : solver.mStorage.mCodes) {
        Record first;
        for (int valid = 0; valid < 3;) {
            generate(candidate.code);
            if (candidate.code.IsConstExpression(stack.data(), settings, solver.mInstructionInfo)) {
                continue;
            }
            Evaluate(solver, *ds, candidate, {0});
            if (!std::isfinite(candidate.mse)) {
                continue;
            }
            if (valid++ == 0) {
                first = candidate;
            } else {
                ASSERT_EQ(candidate.mse, first.mse) << "the data are no plateau";
            }
        }
        EXPECT_TRUE(SameProgram(slot, first));
        candidate.complexity = ComplexityFactor(
            candidate.code.Complexity(stack.data(), settings, solver.mInstructionInfo, false));
        bestTies += candidate.Score() == best.Score();
        if (candidate.Score() < best.Score()) {
            best = candidate;
        }
    }
    ASSERT_GT(bestTies, 0) << "no later candidate tied with the best";
    EXPECT_TRUE(SameProgram(solver.mBest, best));
}

// On the plateau a child can only win by a lower complexity. The slot and the best hold
// the same program, so children of equal score come up all the time (a swap of the
// operands is one): every new best must score strictly lower than the one it replaces.
TEST(SearchRules, OnAPlateauOnlyALowerScoreMakesANewBest) {
    auto const ds = Plateau();
    auto const solver = OneSlotSolver(ExactProgram(), 0.0, 0.0);
    Record& best = solver->mBest;
    Evaluate(*solver, *ds, best, {});
    std::vector<uint32_t> stack(64);
    best.complexity = ComplexityFactor(
        best.code.Complexity(stack.data(), runSettings, solver->mInstructionInfo, false));
    solver->mStorage.mCodes[0] = best;

    randomState = 0xfeedULL;
    std::vector<double> scores{best.Score()};
    Iterations(*solver, *ds, 300,
               [&](uint64_t, double, double) { scores.push_back(solver->mBest.Score()); });
    for (size_t i = 1; i < scores.size(); ++i) {
        EXPECT_LT(scores[i], scores[i - 1]) << "new best " << i;
    }
}

// The slot takes a child that is at most 0.1 % worse than it, and always replaces a slot
// whose mse is not finite. On the plateau the child's mse is the plateau's, so the stored
// mse of the slot sets how much worse the child is. The best scores 0 and stays.
TEST(SearchRules, SlotTakesAChildAtMostATenthOfAPercentWorse) {
    auto const ds = Plateau();
    auto const probe = OneSlotSolver(ExactProgram(), 0.0, 0.0);
    Record plateau = probe->mStorage.mCodes[0];
    Evaluate(*probe, *ds, plateau, {});
    double const m = plateau.mse;
    ASSERT_TRUE(std::isfinite(m) && m > 0.0);
    // The boundary: the least slot mse whose product with 1.001 reaches m is
    // the one where it is m exactly.
    double exact = m / 1.001;
    while (1.001 * exact < m) {
        exact = std::nextafter(exact, inf);
    }
    while (1.001 * std::nextafter(exact, 0.0) >= m) {
        exact = std::nextafter(exact, 0.0);
    }
    ASSERT_EQ(1.001 * exact, m) << "no slot mse puts the plateau at the boundary";

    struct Case {
        std::string name;
        double slotMse;
        bool taken;
    };
    Case const cases[] = {
        {"equal", m, true},
        {"child 0.05% worse", m / 1.0005, true},
        {"child exactly 0.1% worse", exact, true},
        {"child a rounding step over 0.1% worse", std::nextafter(exact, 0.0), false},
        {"child 0.2% worse", m / 1.002, false},
        {"slot NaN", nan, true},
        {"slot infinite", inf, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const solver = OneSlotSolver(ExactProgram(), c.slotMse, 0.0);
        randomState = 77;
        Iterations(*solver, *ds, 20);
        double const after = solver->mStorage.mCodes[0].mse;
        if (c.taken) {
            EXPECT_EQ(after, m);
        } else {
            EXPECT_EQ(after, c.slotMse);
        }
    }
}

// The mini-batch screen drops a child only when it is worse than both its slot and its
// parent. The parent is the slot's program measured now; the slot's stored mse is set
// apart from it. Every child that passes the screen becomes the best, whose mse is not
// finite.
TEST(SearchRules, ScreenDropsOnlyAChildWorseThanSlotAndParent) {
    auto const ds = SumOfTwoInputs();
    struct Case {
        std::string name;
        Record slot;
        double slotMse;
        bool passes;
    };
    Case const cases[] = {
        // Parent exact (mse 0): every child is at least as bad as the parent.
        {"worse than the parent only", ExactProgram(), 1e300, true},
        {"worse than both", ExactProgram(), 0.0, false},
        // Stored mse 0: every child is at least as bad as the slot, while a mutation that
        // leaves the output as it was (a swap of the sum's operands, say) or improves it
        // keeps the child no worse than the parent.
        {"worse than the slot only", InexactProgram(), 0.0, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const solver = OneSlotSolver(c.slot, c.slotMse, inf);
        randomState = 1234;
        int bests = 0;
        Iterations(*solver, *ds, 50, [&](uint64_t, double, double) { ++bests; });
        EXPECT_EQ(bests > 0, c.passes) << bests << " new bests";
    }
}

// A slot that takes a child on the full-check list forgets the mini-batch errors it
// remembered for its old program. Batch 9, the only test batch, has targets no program comes
// near, so the test list never lets the slot take a child; the other nine batches, the
// full-check list, do. The best's mse is made infinite again after every new best, so every
// child that passes the screen is checked on them. After every iteration each error
// remembered for the slot is its program's error on that batch.
TEST(SearchRules, FullCheckReplacementForgetsTheSlotsRememberedErrors) {
    auto ds = MakeData<double>(640);
    for (size_t r = 9 * 64; r < 640; ++r) {
        ds->SetY(0, r, 1e150);
    }
    DoubleSimple probe(runSettings);
    auto const solver = std::make_unique<DoubleSimple>(runSettings);
    randomState = 0xf0110;
    solver->Initialize(*ds);
    solver->mStorage.mCodes.resize(1);
    solver->mBest.mse = inf;
    solver->mTestBatches = {9};
    solver->mFullBatches = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    Record const& slot = solver->mStorage.mCodes[0];
    Evaluate(probe, *ds, solver->mStorage.mCodes[0], solver->mFullBatches);

    SymbolicRegression::HillClimb::SearchState<double, 64, false> search(
        runSettings, DoubleSimple::opCount, *ds, -1.0);
    auto callback = [&](uint64_t, double, double) { solver->mBest.mse = inf; };
    int replaced = 0;
    for (uint64_t k = 1; k <= 200; ++k) {
        double const before = slot.mse;
        solver->Iterate(search, *ds, callback, k);
        replaced += slot.mse != before;
        for (size_t batch = 0; batch < 10; ++batch) {
            Record measured = slot;
            double remembered = 0.0;
            if (search.parentErrors.Find(0, batch, remembered)) {
                Evaluate(probe, *ds, measured, {batch});
                ASSERT_EQ(remembered, measured.mse) << "iteration " << k << ", batch " << batch;
            }
        }
    }
    EXPECT_GT(replaced, 5);
    EXPECT_LT(slot.mse, 1e6) << "taken on the full-check list";
}

// With stopping criterion 0 and no time limit the search ends at an exact fit, whose R² is
// exactly 1, and sets the stop flag. Were the target missed, the search would run to the
// iteration cap and the test's timeout would fail it.
TEST(SearchRules, ExactFitEndsASearchWithCriterionZero) {
    auto const ds = SumOfTwoInputs();
    auto const solver = OneSlotSolver(ExactProgram(), 1e300, 1.0);
    randomState = 99;
    stopAll = false;
    std::vector<double> r2s;
    solver->Fit(
        *ds, [&](uint64_t, double r2, double) { r2s.push_back(r2); }, 0, 0.0);
    ASSERT_GE(r2s.size(), 2u);
    EXPECT_EQ(r2s.back(), 1.0);
    EXPECT_EQ(solver->mBest.mse, 0.0);
    EXPECT_TRUE(stopAll);
}

}  // namespace
