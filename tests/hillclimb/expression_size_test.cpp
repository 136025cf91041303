// Stored programs whose expression tree outgrows what the analysis and the formula text can
// afford are refused when a solver is restored.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "search_fixtures.h"
#include "symbolic_regression/hillclimb/solver.h"

namespace {

using namespace SearchFixtures;
using SymbolicRegression::Computer::Instruction;

constexpr uint32_t add = 0;
constexpr uint32_t sq2 = 2;
constexpr uint32_t firstResult = 3 + 8;  // register of instruction 0 under runSettings

// A program of the run's shape whose instructions `first` to 30 each add the one before to
// itself, starting from x1 + x1 at `first`: instruction 30 heads a tree of 2^(32 - first) - 1
// nodes. The last instruction is `last`.
std::vector<Instruction> DoublingChain(uint32_t first, Instruction last) {
    std::vector<Instruction> instructions(runSettings.codeSize, Instruction{0, 0, add, 0});
    for (uint32_t k = first + 1; k < 31; ++k) {
        instructions[k] = Instruction{firstResult + k - 1, firstResult + k - 1, add, 0};
    }
    instructions[31] = last;
    return instructions;
}

TEST(ExpressionSize, DeepTreesAreRefusedWhereverTheyAreStored) {
    uint32_t const r30 = firstResult + 30;
    struct Case {
        char const* name;
        std::vector<Instruction> instructions;
        bool inPopulation;
        bool taken;
    };
    // From instruction 16 on, instruction 30 heads 2^16 - 1 nodes; the limit is 2^16.
    Case const cases[] = {
        {"exactly the limit: a square on top", DoublingChain(16, {r30, 0, sq2, 0}), false, true},
        {"one node more: a sum with x1", DoublingChain(16, {r30, 0, add, 0}), false, false},
        {"doubled 31 times", DoublingChain(0, {r30, r30, add, 0}), false, false},
        {"doubled 31 times in a population record", DoublingChain(0, {r30, r30, add, 0}), true,
         false},
        {"deep chain the last instruction does not reach", DoublingChain(0, {0, 1, add, 0}), true,
         true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        FloatMath source(runSettings);
        source.mStorage.mCodes.resize(2);
        auto& program = c.inPopulation ? source.mStorage.mCodes[1].code : source.mBest.code;
        program.mInstructions = c.instructions;
        std::vector<unsigned char> image(source.BinarySize(false));
        unsigned char* writer = image.data();
        source.GetBinaryModel(writer, false);

        FloatMath solver(runSettings);
        unsigned char* cursor = image.data();
        EXPECT_EQ(solver.SetBinaryModel(cursor, image.data() + image.size()), c.taken);
        EXPECT_EQ(cursor, c.taken ? image.data() + image.size() : image.data());
    }
}

}  // namespace
