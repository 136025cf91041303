// Tests of the search loop: invariants, determinism, ends and the stop flag.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <tuple>
#include <vector>

#include "search_fixtures.h"
#include "symbolic_regression/hillclimb/evaluated_code.h"
#include "symbolic_regression/hillclimb/solver.h"
#include "symbolic_regression/hillclimb/stop_flag.h"

namespace {

using namespace SearchFixtures;
using SymbolicRegression::ComplexityFactor;
using SymbolicRegression::HillClimb::stopAll;
using SymbolicRegression::Utils::randomState;

struct Call {
    uint64_t k;
    double r2;
    double mse;
    bool operator==(Call const&) const = default;
};

template <typename TSolver>
class SearchTest : public testing::Test {};
using Variants =
    testing::Types<FloatSimple, DoubleSimple, FloatMath, DoubleMath, FloatFuzzy, DoubleFuzzy>;
TYPED_TEST_SUITE(SearchTest, Variants);

// After a search every program keeps the register invariant and a current
// mask, the best is measured on its confirmation list with its own
// complexity, and the callback reported each new best as it came.
TYPED_TEST(SearchTest, KeepsProgramsValidAndReportsEveryNewBest) {
    using T = typename Variant<TypeParam>::Value;
    auto const ds = MakeData<T>(1000);
    TypeParam solver(runSettings);
    randomState = 0xabcdef12345ULL;
    solver.Initialize(*ds);
    double const initial = solver.mBest.Score();
    std::vector<Call> calls;
    Iterations(solver, *ds, 400, [&](uint64_t k, double r2, double mse) {
        calls.push_back({k, r2, mse});
    });

    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (Call{calls.back().k, solver.mBest.r2, solver.mBest.mse}));
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_LE(calls[i - 1].k, calls[i].k);
    }
    EXPECT_LT(solver.mBest.Score(), initial);

    // 16 batches: a new best is confirmed on all of them, in order.
    auto best = solver.mBest;
    Evaluate(solver, *ds, best, {});
    EXPECT_EQ(best.mse, solver.mBest.mse);
    std::vector<uint32_t> stack(64);
    EXPECT_EQ(solver.mBest.complexity,
              ComplexityFactor(
                  best.code.Complexity(stack.data(), runSettings, solver.mInstructionInfo, false)));

    auto valid = [&](SymbolicRegression::EvaluatedCode<T> record) {
        for (uint32_t k = 0; k < 32; ++k) {
            auto const& instruction = record.code.mInstructions[k];
            if (instruction.a >= 11 + k || instruction.b >= 11 + k ||
                instruction.opcode >= TypeParam::opCount) {
                return false;
            }
        }
        uint64_t const mask = record.code.mMask;
        return !record.code.IsConstExpression(stack.data(), runSettings, solver.mInstructionInfo) &&
               record.code.mMask == mask && std::isfinite(record.mse);
    };
    EXPECT_TRUE(valid(solver.mBest));
    for (auto const& record : solver.mStorage.mCodes) {
        EXPECT_TRUE(valid(record));
    }
}

// A search saved and restored on the data it searched measures its best
// again to the same bits, up to the 78 batches (4992 rows) that confirm a
// new best on every batch: a resumed fit repeats exactly.
TYPED_TEST(SearchTest, MeasuringTheBestAgainOnItsOwnDataChangesNoBit) {
    using T = typename Variant<TypeParam>::Value;
    for (size_t rows : {size_t{70}, size_t{4992}}) {
        SCOPED_TRACE(rows);
        auto const ds = MakeData<T>(rows);
        TypeParam solver(runSettings);
        randomState = 0x5eed + rows;
        solver.Initialize(*ds);
        Iterations(solver, *ds, 200);
        std::vector<unsigned char> image = ImageOf(solver, false);

        TypeParam restored(runSettings);
        unsigned char* cursor = image.data();
        ASSERT_TRUE(restored.SetBinaryModel(cursor, image.data() + image.size()));
        for (TypeParam* measured : {&solver, &restored}) {
            measured->MeasureBest(*ds);
            EXPECT_EQ(ImageOf(*measured, false), image);
        }
    }
}

// The search loop as written out in full: the child a whole copy of the slot,
// analysed by the walk after both mutations of every attempt (so a constant
// mutation reads the list of the child before that attempt's structural
// one), the parent measured again at every iteration, and every evaluation
// computed afresh, without reuse of results or remembered errors.
template <typename TSolver, typename T, typename TCallback>
void ReferenceIterations(TSolver& solver, Dataset<T> const& ds, uint64_t count,
                         TCallback&& callback) {
    using Record = SymbolicRegression::EvaluatedCode<T>;
    using SymbolicRegression::Utils::NextRandom;
    SymbolicRegression::HillClimb::CodeMutation<Variant<TSolver>::fuzzy> const codeMutation(
        solver.mSettings, TSolver::opCount);
    SymbolicRegression::HillClimb::ConstMutation<T, Variant<TSolver>::fuzzy> const constMutation;
    std::vector<size_t> miniBatch(1, NextRandom() % ds.mBatchCount);
    std::vector<uint32_t> stack(2 * size_t{solver.mSettings.codeSize});
    auto evaluate = [&](Record& record, std::vector<size_t> const& batches) {
        Evaluate(solver, ds, record, batches);
    };
    auto replaceSlot = [](Record& slot, Record const& child) {
        if (!std::isfinite(slot.mse) ||
            (std::isfinite(child.mse) && child.mse <= 1.001 * slot.mse)) {
            slot = child;
        }
    };
    auto beatsBest = [&](Record const& child) {
        return !std::isfinite(solver.mBest.mse) ||
               (std::isfinite(child.mse) && solver.mBest.Score() > child.Score());
    };
    auto& codes = solver.mStorage.mCodes;
    for (uint64_t k = 1; k <= count; ++k) {
        size_t pick = 0;
        double value = DBL_MAX;
        for (int draw = 0; draw < 2; ++draw) {
            size_t const j = NextRandom() % codes.size();
            if (codes[j].mse < value) {
                pick = j;
                value = codes[j].mse;
            }
        }
        miniBatch[0] = NextRandom() % ds.mBatchCount;
        Record child = codes[pick];
        Record parent = codes[pick];
        evaluate(parent, miniBatch);
        for (int attempt = 0; attempt < 3; ++attempt) {
            codeMutation(child.code);
            constMutation(child.code);
            if (child.code.IsConstExpression(stack.data(), solver.mSettings,
                                             solver.mInstructionInfo)) {
                continue;
            }
            evaluate(child, miniBatch);
            Record& slot = codes[pick];
            if (!std::isfinite(child.mse) ||
                (child.mse >= 1.0001 * slot.mse && child.mse >= 1.0001 * parent.mse)) {
                continue;
            }
            evaluate(child, solver.mTestBatches);
            replaceSlot(slot, child);
            child.complexity = ComplexityFactor(child.code.Complexity(
                stack.data(), solver.mSettings, solver.mInstructionInfo, false));
            if (!beatsBest(child)) {
                continue;
            }
            if (solver.mTestBatches.size() < ds.mBatchCount) {
                evaluate(child, solver.mFullBatches);
                replaceSlot(slot, child);
                if (!beatsBest(child)) {
                    continue;
                }
            }
            solver.mBest = child;
            callback(k, solver.mBest.r2, solver.mBest.mse);
        }
    }
}

// A solver that searched on one table and measured its best there measures it
// on a second table of the same shape, read into the same storage, as a
// solver that never saw the first: nothing kept from the first answers for
// the second. One batch, and a best that applies a function to an input:
// the values a machine keeps for reuse.
template <typename TSolver>
void MeasureOnOneTableThenAnother() {
    using T = typename Variant<TSolver>::Value;
    auto const first = MakeData<T>(60);
    auto const data = MakeData<T>(60);
    TSolver solver(runSettings);
    randomState = 0xda7a;
    solver.Initialize(*data);
    Iterations(solver, *data, 300);
    // exp(x1) + x2, and the same function of x1 further on, outside the output's reach.
    uint32_t exp = 0;
    while (solver.mInstructionInfo[exp].name != "exp") {
        ++exp;
    }
    auto& instructions = solver.mBest.code.mInstructions;
    for (auto& instruction : instructions) {
        instruction = {0, 0, exp, 0};
    }
    instructions.back() = {11, 1, 0, 0};
    std::vector<uint32_t> stack(64);
    solver.mBest.code.IsConstExpression(stack.data(), runSettings, solver.mInstructionInfo);
    std::vector<unsigned char> image = ImageOf(solver, false);
    solver.MeasureBest(*data);
    double const onFirst = solver.mBest.mse;
    for (size_t r = 0; r < 60; ++r) {
        for (uint32_t i = 0; i < 3; ++i) {
            data->SetX(i, r, first->mX[(i + 1) % 3]->mData[r] * T(0.75));
        }
        data->SetY(0, r, first->mY[0]->mData[r] * T(0.5));
    }
    solver.MeasureBest(*data);

    TSolver fresh(runSettings);
    unsigned char* cursor = image.data();
    ASSERT_TRUE(fresh.SetBinaryModel(cursor, image.data() + image.size()));
    fresh.MeasureBest(*data);
    EXPECT_NE(fresh.mBest.mse, onFirst);
    EXPECT_EQ(solver.mBest.mse, fresh.mBest.mse);
    EXPECT_EQ(solver.mBest.r2, fresh.mBest.r2);
}

TEST(Search, MeasuringTheBestOnOtherDataForgetsTheFirst) {
    MeasureOnOneTableThenAnother<FloatMath>();
    MeasureOnOneTableThenAnother<DoubleMath>();
}

// The search does what the loop written out in full does, draw for draw and
// bit for bit, over 10 batches (so new bests are confirmed on the full-check
// list): on three feature columns, where the child is analysed by the
// forward pass, and on 5,000, too many registers for its tables, where every
// analysis walks.
TYPED_TEST(SearchTest, SearchesAsTheLoopWrittenOutInFull) {
    using T = typename Variant<TypeParam>::Value;
    for (uint32_t inputs : {3u, 5000u}) {
        SCOPED_TRACE(inputs);
        CodeSettings const settings = SymbolicRegression::RunSettings(inputs);
        auto const ds = MakeData<T>(640, settings);
        auto run = [&](bool reference) {
            TypeParam solver(settings);
            randomState = 0x51ed270b2c4f1a3dULL + inputs;
            solver.Initialize(*ds);
            EXPECT_EQ(solver.mTestBatches.size(), 8u);
            std::vector<Call> calls;
            auto callback = [&](uint64_t k, double r2, double mse) {
                calls.push_back({k, r2, mse});
            };
            if (reference) {
                ReferenceIterations(solver, *ds, 1000, callback);
            } else {
                SymbolicRegression::HillClimb::SearchState<T, 64, Variant<TypeParam>::fuzzy> search(
                    settings, TypeParam::opCount, *ds, -1.0);
                EXPECT_EQ(search.analysis.WalkOnly(), inputs == 5000);
                for (uint64_t k = 1; k <= 1000; ++k) {
                    solver.Iterate(search, *ds, callback, k);
                }
            }
            return std::make_tuple(calls, ImageOf(solver, false), randomState);
        };
        auto const searched = run(false);
        EXPECT_GT(std::get<0>(searched).size(), 1u);
        EXPECT_EQ(searched, run(true));
    }
}

// A one-thread search is a function of the generator state, the data and
// the settings: the same state gives the same callbacks, score and image.
TEST(Search, SameStateSameSearch) {
    auto const ds = MakeData<float>(2000);
    auto run = [&](uint64_t state) {
        FloatMath solver(runSettings);
        randomState = state;
        std::vector<Call> calls;
        double const score = solver.Fit(
            *ds,
            [&](uint64_t k, double r2, double mse) {
                calls.push_back({k, r2, mse});
            },
            0, 0.2);
        return std::make_tuple(score, calls, ImageOf(solver, false), randomState);
    };
    auto const first = run(42);
    EXPECT_EQ(run(42), first);
    EXPECT_NE(std::get<2>(run(43)), std::get<2>(first));
    EXPECT_GE(std::get<1>(first).back().r2, 0.8);
    EXPECT_TRUE(stopAll);
}

// Building the working state of a search takes exactly one draw.
TEST(Search, WorkingStateTakesOneDraw) {
    auto const ds = MakeData<double>(100);
    randomState = 99;
    SymbolicRegression::HillClimb::SearchState<double, 64, true> const search(runSettings, 8, *ds,
                                                                              0.0);
    EXPECT_EQ(randomState, XorshiftStep(99));
    EXPECT_EQ(search.target, 1.0);
    EXPECT_EQ(search.analysis.StackSize(), 64u);
}

TEST(Search, ProgramOnlySolverDoesNotSearch) {
    FloatSimple source(runSettings);
    std::vector<unsigned char> image = ImageOf(source, true);
    FloatSimple solver(runSettings);
    unsigned char* cursor = image.data();
    ASSERT_TRUE(solver.SetBinaryModel(cursor, image.data() + image.size()));
    auto const ds = MakeData<float>(100);
    auto const before = ImageOf(solver, false);
    uint64_t const state = randomState;
    stopAll = true;
    int calls = 0;
    EXPECT_EQ(solver.Fit(
                  *ds, [&](uint64_t, double, double) { ++calls; }, 0, 0.0),
              -1.0);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(stopAll);
    EXPECT_EQ(randomState, state);
    EXPECT_EQ(ImageOf(solver, false), before);
}

// Without rows there is nothing to search: the search ends after its first
// report, with the new best it started with.
TEST(Search, DataSetWithoutRowsEndsAtOnce) {
    auto const ds = MakeData<float>(0);
    FloatMath solver(runSettings);
    int calls = 0;
    EXPECT_EQ(solver.Fit(
                  *ds, [&](uint64_t, double, double) { ++calls; }, 0, 0.0),
              DBL_MAX);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(solver.mInitialized);
}

// A restored solver has no batch lists: it tests and confirms every new best
// on every batch, while the solver it came from confirms on its drawn list.
TEST(Search, RestoredSolverEvaluatesEveryBatch) {
    auto const ds = MakeData<double>(90 * 64);
    DoubleMath source(runSettings);
    randomState = 7;
    source.Initialize(*ds);
    ASSERT_EQ(source.mFullBatches.size(), 79u);
    std::vector<unsigned char> image = ImageOf(source, false);
    DoubleMath restored(runSettings);
    unsigned char* cursor = image.data();
    ASSERT_TRUE(restored.SetBinaryModel(cursor, image.data() + image.size()));

    for (auto* solver : {&source, &restored}) {
        int bests = 0;
        Iterations(*solver, *ds, 300, [&](uint64_t, double, double) { ++bests; });
        ASSERT_GT(bests, 0);
        auto best = solver->mBest;
        Evaluate(*solver, *ds, best, solver->mFullBatches);
        EXPECT_EQ(best.mse, solver->mBest.mse);
    }
    EXPECT_TRUE(restored.mTestBatches.empty());
    EXPECT_TRUE(restored.mFullBatches.empty());
}

// Records whose mse is NaN, infinite or DBL_MAX never win a tournament, so
// record 0 is picked every time and only it is replaced; the restored best
// with such an mse falls to the first child that reaches the best test.
TEST(Search, TournamentSkipsUnmeasuredRecords) {
    double const values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), DBL_MAX};
    auto const ds = MakeData<float>(500);
    FloatSimple source(runSettings);
    randomState = 3;
    source.Initialize(*ds);
    for (double value : values) {
        SCOPED_TRACE(value);
        for (auto& record : source.mStorage.mCodes) {
            record.mse = value;
        }
        source.mBest.mse = value;
        std::vector<unsigned char> image = ImageOf(source, false);
        FloatSimple solver(runSettings);
        unsigned char* cursor = image.data();
        ASSERT_TRUE(solver.SetBinaryModel(cursor, image.data() + image.size()));
        Iterations(solver, *ds, 200);
        EXPECT_TRUE(std::isfinite(solver.mStorage.mCodes[0].mse));
        EXPECT_TRUE(std::isfinite(solver.mBest.mse));
        // Records are stored one after another, each of the same size.
        std::vector<unsigned char> const after = ImageOf(solver, false);
        size_t const record = (image.size() - 608) / 64;
        for (size_t i = 0; i < 64; ++i) {
            auto const from = static_cast<ptrdiff_t>(608 + i * record);
            bool const same = std::equal(image.begin() + from, image.begin() + from + record,
                                         after.begin() + from);
            EXPECT_EQ(same, i != 0) << i;
        }
    }
}

// The R² target ends a search at the new best that reaches it and sets the
// stop flag; stoppingCriteria 1 takes the first new best with R² >= 0.
TEST(Search, TargetEndsTheSearchAndSetsTheFlag) {
    auto const ds = MakeData<double>(640);
    DoubleSimple solver(runSettings);
    randomState = 21;
    stopAll = false;
    std::vector<Call> calls;
    double const score = solver.Fit(
        *ds,
        [&](uint64_t k, double r2, double mse) {
            calls.push_back({k, r2, mse});
        },
        0, 1.0);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].k, 0u);
    EXPECT_GE(calls.back().r2, 0.0);
    for (size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_LT(calls[i].r2, 0.0);
    }
    EXPECT_EQ(score, solver.mBest.Score());
    EXPECT_TRUE(stopAll);
}

// A time limit ends a search at a time check, and a search that starts
// later clears a stop set by an earlier one.
TEST(Search, TimeLimitEndsTheSearch) {
    auto const ds = MakeData<float>(200);
    FloatFuzzy solver(runSettings);
    stopAll = true;
    std::vector<Call> calls;
    double const score = solver.Fit(
        *ds,
        [&](uint64_t k, double r2, double mse) {
            calls.push_back({k, r2, mse});
        },
        5, 0.0);
    EXPECT_FALSE(stopAll);
    EXPECT_EQ(score, solver.mBest.Score());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().mse, solver.mBest.mse);
}

// A search that reaches its target stops a search with a time limit at that
// search's next time check, long before its own limit.
TEST(Search, ReachedTargetStopsAnotherSearch) {
    auto const ds = MakeData<double>(1000);
    std::atomic<bool> running{false};
    double waiterScore = 0.0;
    std::thread waiter([&] {
        randomState = 1;
        DoubleMath solver(runSettings);
        // Target 1.0: met only by an exact fit, which the ripple rules out.
        waiterScore = solver.Fit(
            *ds,
            [&](uint64_t k, double, double) {
                if (k == 0) {
                    running = true;
                }
            },
            600'000, 0.0);
    });
    std::thread finder([&] {
        while (!running) {
            std::this_thread::yield();
        }
        randomState = 2;
        DoubleSimple solver(runSettings);
        solver.Fit(
            *ds, [](uint64_t, double, double) {}, 0, 1.0);
    });
    finder.join();
    waiter.join();
    EXPECT_TRUE(stopAll);
    EXPECT_LT(waiterScore, DBL_MAX);
}

}  // namespace
