// Tests of what a machine reuses between evaluations: result batches still
// holding a run's value and function values of feature columns give the same
// sums as evaluating everything anew.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine_test_support.h"
#include "symbolic_regression/computer/column_function_cache.h"

namespace {

using namespace MachineTests;
using SymbolicRegression::Computer::ColumnFunctionCache;
using SymbolicRegression::Utils::Result;

template <typename TVariant>
class ReuseTest : public testing::Test {};
TYPED_TEST_SUITE(ReuseTest, AllVariants);

// A search-like sequence: small changes to one program (an operand, an
// opcode, a constant), now and then a new one, each evaluated on one batch
// or on a list, compared with a machine that reuses nothing.
TYPED_TEST(ReuseTest, ReusingEvaluationsGiveTheSumsOfFreshOnes) {
    using T = typename TypeParam::T;
    using Set = typename TypeParam::Set;
    CodeSettings const settings{3, 4, 12, 1};
    uint32_t const first = settings.inputCount + settings.constCount;
    Xorshift rng{0xfeed5eed};
    Dataset<T> data(300, settings);  // 5 batches, the last one partial
    FillRandom(data, rng, 0.05, 2.0);
    Machine<T, Set> reusing(settings);
    Machine<T, Set> fresh(settings);
    Code<T> code = RandomProgram<T, Set>(settings, rng);
    std::vector<std::vector<size_t>> const lists{{}, {2, 0, 2}, {4}, {1, 4}};
    for (int step = 0; step < 3000; ++step) {
        uint32_t const change = rng.Below(8);
        if (change == 0) {
            code = RandomProgram<T, Set>(settings, rng);
        } else if (change <= 3) {
            uint32_t const k = rng.Below(settings.codeSize);
            code.mInstructions[k].a = rng.Below(first + k);
        } else if (change <= 5) {
            code.mInstructions[rng.Below(settings.codeSize)].opcode =
                rng.Below(std::tuple_size_v<Set>);
        } else if (change == 6) {
            code.mConstants[rng.Below(settings.constCount)] = static_cast<T>(rng.Uniform(-1, 1));
        }
        std::vector<size_t> const batch{rng.Below(static_cast<uint32_t>(data.mBatchCount))};
        std::vector<size_t> const& list = step % 5 == 4 ? lists[rng.Below(4)] : batch;
        Result const got = reusing.ComputeSqErrReusing(data, code, list, step % 3 != 0);
        Result const want = fresh.ComputeSqErr(data, code, list, step % 3 != 0);
        ASSERT_EQ(got.rowCount, want.rowCount);
        ASSERT_TRUE(SameValue(got.sqErr[0], want.sqErr[0]))
            << "step " << step << ": " << got.sqErr[0] << " instead of " << want.sqErr[0];
    }
}

// After ForgetResults the machine takes nothing from before, so it follows
// data whose values changed in place.
TYPED_TEST(ReuseTest, ForgottenResultsFollowChangedData) {
    using T = typename TypeParam::T;
    using Set = typename TypeParam::Set;
    CodeSettings const settings{2, 2, 10, 1};
    Xorshift rng{0xabcdef};
    Dataset<T> data(128, settings);
    Machine<T, Set> reusing(settings);
    for (int round = 0; round < 20; ++round) {
        Code<T> const code = RandomProgram<T, Set>(settings, rng);
        FillRandom(data, rng, 0.05, 2.0);
        reusing.ComputeSqErrReusing(data, code, {1}, true);
        FillRandom(data, rng, 0.05, 2.0);
        reusing.ForgetResults();
        Machine<T, Set> fresh(settings);
        Result const got = reusing.ComputeSqErrReusing(data, code, {1}, true);
        Result const want = fresh.ComputeSqErr(data, code, {1}, true);
        ASSERT_TRUE(SameValue(got.sqErr[0], want.sqErr[0])) << "round " << round;
    }
}

// More keys than places, in three families that each differ in one part of
// the key only: every key finds its own values or nothing, never another's.
TEST(ColumnFunctionCache, FindsOnlyWhatWasStoredUnderTheKey) {
    struct Key {
        uint32_t opcode;
        uint32_t input;
        size_t batch;
    };
    std::vector<Key> keys;
    for (uint32_t j = 0; j < 1500; ++j) {
        keys.push_back({6, 0, j});
        keys.push_back({6, j, 0});
        keys.push_back({j, 0, 0});
    }
    ColumnFunctionCache<double, 64> cache(true);
    std::vector<double> values(64);
    for (size_t i = 0; i < keys.size(); ++i) {
        values.assign(64, static_cast<double>(i));
        cache.Store(keys[i].opcode, keys[i].input, keys[i].batch, values.data());
    }
    size_t found = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        double const* kept = cache.Find(keys[i].opcode, keys[i].input, keys[i].batch);
        if (kept != nullptr) {
            ++found;
            // {6, 0, 0} is in every family; its last store wins.
            double const want = i < 3 ? 2.0 : static_cast<double>(i);
            ASSERT_EQ(kept[0], want) << "key " << i;
            ASSERT_EQ(kept[63], want) << "key " << i;
        }
    }
    EXPECT_GT(found, size_t{500});
    cache.Forget();
    EXPECT_EQ(cache.Find(6, 0, 0), nullptr);
}

}  // namespace
