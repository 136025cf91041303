// Fixed evaluations whose digests the vector and the portable builds must both reproduce.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "machine_test_support.h"

namespace {

using namespace MachineTests;
namespace SR = SymbolicRegression::Computer;

/// FNV-1a over raw bytes.
struct Digest {
    uint64_t value = 0xcbf29ce484222325ull;
    void Add(void const* data, size_t size) {
        auto const* bytes = static_cast<unsigned char const*>(data);
        for (size_t i = 0; i < size; ++i) {
            value = (value ^ bytes[i]) * 0x100000001b3ull;
        }
    }
};

/// Forty random 32-instruction programs over a 130-row data set: the bytes of
/// every Result of two batch lists and of every predicted row. The data are
/// finite, so every NaN that arises is the one the processor makes.
template <typename T, typename TSet>
uint64_t EvaluationDigest() {
    CodeSettings const settings{3, 8, 32, 1};
    Xorshift rng{0x9e3779b97f4a7c15ull};
    Dataset<T> data(130, settings);
    FillRandom(data, rng, -3.0, 3.0);
    Dataset<T> predicted(130, settings);
    for (size_t x = 0; x < 3; ++x) {
        std::memcpy(predicted.mX[x]->mData, data.mX[x]->mData, 192 * sizeof(T));
    }
    Machine<T, TSet> machine(settings);
    Digest digest;
    for (int p = 0; p < 40; ++p) {
        Code<T> const code = RandomProgram<T, TSet>(settings, rng);
        for (auto const& list : {std::vector<size_t>{}, std::vector<size_t>{2, 0, 1, 2}}) {
            SymbolicRegression::Utils::Result const result =
                machine.ComputeSqErr(data, code, list, true);
            digest.Add(&result.rowCount, sizeof(double));
            digest.Add(result.sqErr.data(), result.sqErr.size() * sizeof(double));
        }
        machine.SetConstants(code);
        for (size_t b = 0; b < predicted.mBatchCount; ++b) {
            machine.mProcessor.Execute(code, predicted, machine.mMemory, b, false);
            machine.GetY(predicted, b);
        }
        digest.Add(predicted.DataY(0), 130 * sizeof(T));
    }
    return digest.value;
}

TEST(CrossBuild, EvaluationDigests) {
    struct Case {
        char const* name;
        uint64_t (*run)();
        uint64_t expected;
    };
    Case const cases[] = {
        {"float simple", &EvaluationDigest<float, SR::SimpleSet>, 0x22aaef9bacb4f4c9ull},
        {"double simple", &EvaluationDigest<double, SR::SimpleSet>, 0x95e23e0911e9c153ull},
        {"float math", &EvaluationDigest<float, SR::MathSet>, 0xd3f55466fbdb51dcull},
        {"double math", &EvaluationDigest<double, SR::MathSet>, 0x108c502dac5168deull},
        {"float fuzzy", &EvaluationDigest<float, SR::FuzzySet>, 0xaab49aaf064b4d5full},
        {"double fuzzy", &EvaluationDigest<double, SR::FuzzyDoubleSet>, 0xe309389112c7663eull},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.run(), c.expected) << c.name << std::hex << ": 0x" << c.run();
    }
}

}  // namespace
