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

// Marks what the outputs reach, as the search does after every change:
// instructions leave and re-enter the mask as operands change.
template <typename T>
void MarkReachable(Code<T>& code, CodeSettings const& settings) {
    uint32_t const first = settings.inputCount + settings.constCount;
    uint64_t mask = 0;
    for (uint32_t k = settings.codeSize; k-- > 0;) {
        bool const output = k + settings.outputCount >= settings.codeSize;
        if (!output && ((mask >> k) & 1) == 0) {
            continue;
        }
        mask |= uint64_t{1} << k;
        for (uint32_t reg : {code.mInstructions[k].a, code.mInstructions[k].b}) {
            if (reg >= first) {
                mask |= uint64_t{1} << (reg - first);
            }
        }
    }
    code.mMask = mask;
}

// The search's pattern: a parent and then a child that takes one change
// after another, all on one batch, now and then a list of batches or a
// prediction (every instruction run on every batch) in between; masks are
// the reachable instructions. Two outputs, so that the last two
// instructions both matter.
TYPED_TEST(ReuseTest, ReachableMasksAndChangesOnOneBatch) {
    using T = typename TypeParam::T;
    using Set = typename TypeParam::Set;
    CodeSettings const settings{3, 4, 16, 2};
    uint32_t const first = settings.inputCount + settings.constCount;
    Xorshift rng{0x5eed0f};
    Dataset<T> data(200, settings);  // 4 batches, the last one partial
    FillRandom(data, rng, 0.05, 1.0);
    Dataset<T> predicted(200, settings);
    FillRandom(predicted, rng, 0.05, 1.0);
    Machine<T, Set> reusing(settings);
    Machine<T, Set> fresh(settings);
    auto check = [&](Code<T> const& code, size_t batch, int step) {
        Result const got = reusing.ComputeSqErrReusing(data, code, {batch}, true);
        Result const want = fresh.ComputeSqErr(data, code, {batch}, true);
        ASSERT_EQ(got.rowCount, want.rowCount);
        for (size_t j = 0; j < want.sqErr.size(); ++j) {
            ASSERT_TRUE(SameValue(got.sqErr[j], want.sqErr[j]))
                << "step " << step << ", output " << j << ": " << got.sqErr[j] << " instead of "
                << want.sqErr[j];
        }
    };
    Code<T> parent = RandomProgram<T, Set>(settings, rng);
    MarkReachable<T>(parent, settings);
    for (int step = 0; step < 1500; ++step) {
        size_t const batch = rng.Below(static_cast<uint32_t>(data.mBatchCount));
        check(parent, batch, step);
        Code<T> child = parent;
        for (int attempt = 0; attempt < 3; ++attempt) {
            // One to three changes per attempt, mostly to reached instructions.
            for (uint32_t n = rng.Below(3) + 1; n > 0; --n) {
                uint32_t k = rng.Below(settings.codeSize);
                for (int tries = 0; tries < 4 && ((child.mMask >> k) & 1) == 0; ++tries) {
                    k = rng.Below(settings.codeSize);
                }
                Instruction& ins = child.mInstructions[k];
                switch (rng.Below(4)) {
                    case 0:
                        ins.a = rng.Below(first + k);
                        break;
                    case 1:
                        ins.b = rng.Below(first + k);
                        break;
                    case 2:
                        ins.opcode = rng.Below(std::tuple_size_v<Set>);
                        break;
                    default:
                        child.mConstants[rng.Below(settings.constCount)] =
                            static_cast<T>(rng.Uniform(-1, 1));
                }
            }
            MarkReachable<T>(child, settings);
            check(child, batch, step);
            if (rng.Below(8) == 0) {
                // Constants of another program loaded between two runs.
                Code<T> const other = RandomProgram<T, Set>(settings, rng);
                reusing.ComputeSqErrReusing(data, other, {0, 1}, true);
                check(child, batch, step);
            }
        }
        if (rng.Below(2) == 0) {
            parent = std::move(child);
        }
        if (rng.Below(16) == 0) {
            // Prediction writes every result batch of the machine's memory.
            reusing.Predict(predicted, RandomProgram<T, Set>(settings, rng));
        } else if (rng.Below(16) == 0) {
            parent = RandomProgram<T, Set>(settings, rng);
            MarkReachable<T>(parent, settings);
        }
    }
}

// Steps that each leave something in the result batches that a reusing
// evaluation of the same batch must not take: evaluated one after another
// on one machine, every one checked against a machine that reuses nothing.
TYPED_TEST(ReuseTest, WhatChangedBetweenTwoRunsOfOneBatchIsRunAgain) {
    using T = typename TypeParam::T;
    using Set = typename TypeParam::Set;
    // Instruction k reads instruction k - 1 and, in turn, input 1 or a
    // constant; instruction 0 reads input 0 and constant 0. Every opcode of
    // every set in its first two places takes two operands.
    CodeSettings const settings{2, 2, 6, 1};
    uint32_t const first = settings.inputCount + settings.constCount;
    auto chain = [&] {
        Code<T> code(settings);
        code.mConstants = {T(0.25), T(0.75)};
        for (uint32_t k = 0; k < settings.codeSize; ++k) {
            Instruction& ins = code.mInstructions[k];
            ins.a = k == 0 ? 0 : first + k - 1;
            ins.b = k % 2 == 0 ? settings.inputCount : 1;
            ins.opcode = k % 2;
        }
        code.mMask = (uint64_t{1} << settings.codeSize) - 1;
        return code;
    };
    // Two function kernels, whose runs a reusing machine skips when their
    // operands are unchanged; sets without functions take arithmetic ones.
    constexpr uint32_t expOpcode =
        OpcodeOr<SymbolicRegression::Computer::Instructions::AdvancedMath::exp, Set>(0);
    constexpr uint32_t sinOpcode =
        OpcodeOr<SymbolicRegression::Computer::Instructions::AdvancedMath::sin, Set>(1);
    // P: exp(x0), sin of it, and sin again as the output; Q: x0 + c0 in
    // place of exp(x0).
    auto functions = [](Code<T>& c) {
        c.mInstructions[0].opcode = expOpcode;
        c.mInstructions[1].opcode = sinOpcode;
        c.mInstructions[5] = {5, 1, sinOpcode, 0};
        c.mMask = 0b100011;
    };
    auto toAdd = [](Code<T>& c) { c.mInstructions[0].opcode = 0; };
    auto toExp = [](Code<T>& c) { c.mInstructions[0].opcode = expOpcode; };
    // The output alone runs, exp(x0) or x0 + c0: its batch is the last one
    // written and reads no result batch.
    auto outputOfInput = [](Code<T>& c) {
        c.mInstructions[5] = {0, 2, expOpcode, 0};
        c.mMask = 0b100000;
    };
    auto outputToAdd = [](Code<T>& c) { c.mInstructions[5].opcode = 0; };
    auto outputToExp = [](Code<T>& c) { c.mInstructions[5].opcode = expOpcode; };
    enum class Run { Reusing, List, Plain, Predict, ForgetAndChangeData };
    struct Step {
        Run run;
        size_t batch;
        void (*edit)(Code<T>&);  ///< applied to the program before the step
    };
    using Steps = std::vector<Step>;
    auto none = [](Code<T>&) {};
    struct Case {
        char const* name;
        Steps steps;
    };
    std::vector<Case> const cases{
        {"one constant changed",
         {{Run::Reusing, 1, none},
          {Run::Reusing, 1, [](Code<T>& c) { c.mConstants[0] = T(0.5); }}}},
        {"an instruction that later ones read changed",
         {{Run::Reusing, 1, none},
          {Run::Reusing, 1, [](Code<T>& c) { c.mInstructions[1].b = 0; }},
          {Run::Reusing, 1, [](Code<T>& c) { c.mInstructions[2].opcode = 0; }}}},
        {"an instruction left the mask and came back after its operand changed",
         {{Run::Reusing, 1, none},
          {Run::Reusing, 1,
           [](Code<T>& c) {
               // The output reads instruction 1: 2 to 4 are not run.
               c.mInstructions[5].a = 5;
               c.mMask = 0b100011;
           }},
          {Run::Reusing, 1,
           [](Code<T>& c) {
               c.mInstructions[1].b = 2;
               c.mMask = 0b100011;
           }},
          {Run::Reusing, 1,
           [](Code<T>& c) {
               c.mInstructions[5].a = 8;
               c.mMask = 0b111111;
           }}}},
        {"another batch in between",
         {{Run::Reusing, 1, none},
          {Run::Reusing, 2, none},
          {Run::Reusing, 1, [](Code<T>& c) { c.mConstants[1] = T(0.125); }},
          {Run::Reusing, 2, none}}},
        {"a list with other constants in between",
         {{Run::Reusing, 1, none},
          {Run::List, 0, [](Code<T>& c) { c.mConstants[0] = T(2); }},
          // Loads only constant 1: constant 0 is the list's.
          {Run::Reusing, 1, [](Code<T>& c) { c.mConstants[1] = T(0.5); }},
          {Run::Reusing, 1, [](Code<T>& c) { c.mConstants[0] = T(0.25); }}}},
        // Back at P nothing but instruction 0 writes a batch before the two
        // sines: the sines Q ran must not match, however Q was run.
        {"a program P, then Q, then P again, constants unchanged",
         {{Run::Reusing, 1, functions}, {Run::Reusing, 1, toAdd}, {Run::Reusing, 1, toExp}}},
        {"a plain evaluation of another program in between",
         {{Run::Reusing, 1, none},
          {Run::Plain, 1, [](Code<T>& c) { c.mInstructions[3].opcode = 0; }},
          {Run::Reusing, 1, [](Code<T>& c) { c.mInstructions[3].opcode = 1; }},
          {Run::Reusing, 1, functions},
          {Run::Plain, 1, toAdd},
          {Run::Reusing, 1, toExp}}},
        // Nothing gets a version between P's last write and Q's: Q's write
        // must still give the batch a new one.
        {"a plain evaluation of Q rewrote the batch P wrote last",
         {{Run::Reusing, 1, outputOfInput},
          {Run::Plain, 1, outputToAdd},
          {Run::Reusing, 1, outputToExp}}},
        {"a prediction in between",
         {{Run::Reusing, 1, none},
          {Run::Predict, 1, [](Code<T>& c) { c.mInstructions[0].opcode = 1; }},
          {Run::Reusing, 1, [](Code<T>& c) { c.mInstructions[0].opcode = 0; }},
          {Run::Reusing, 1, functions},
          {Run::Predict, 1, toAdd},
          {Run::Reusing, 1, toExp}}},
        {"data changed and forgotten",
         {{Run::Reusing, 1, none}, {Run::ForgetAndChangeData, 1, none}, {Run::Reusing, 1, none}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Xorshift rng{0xc0ffee};
        Dataset<T> data(200, settings);
        FillRandom(data, rng, 0.05, 1.0);
        Machine<T, Set> reusing(settings);
        Code<T> code = chain();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            Step const& step = c.steps[i];
            step.edit(code);
            switch (step.run) {
                case Run::Reusing: {
                    Machine<T, Set> fresh(settings);
                    Result const got = reusing.ComputeSqErrReusing(data, code, {step.batch}, true);
                    Result const want = fresh.ComputeSqErr(data, code, {step.batch}, true);
                    ASSERT_TRUE(SameValue(got.sqErr[0], want.sqErr[0]))
                        << "step " << i << ": " << got.sqErr[0] << " instead of " << want.sqErr[0];
                    break;
                }
                case Run::List:
                    reusing.ComputeSqErrReusing(data, code, {step.batch, 2}, true);
                    break;
                case Run::Plain:
                    reusing.ComputeSqErr(data, code, {step.batch}, true);
                    break;
                case Run::Predict:
                    reusing.SetConstants(code);
                    reusing.mProcessor.Execute(code, data, reusing.mMemory, step.batch, false);
                    break;
                case Run::ForgetAndChangeData:
                    FillRandom(data, rng, 0.05, 1.0);
                    reusing.ForgetResults();
                    break;
            }
        }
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
