// Shape, copying and assignment of programs, and the limits of their settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "symbolic_regression/computer/code.h"

namespace {

using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::Code;
using SymbolicRegression::Computer::Instruction;

// True only when all four fields are zero, reserved included, as a newly built program holds them.
bool IsZero(Instruction const& i) {
    return i.a == 0 && i.b == 0 && i.opcode == 0 && i.reserved == 0;
}

template <typename T>
class CodeShape : public testing::Test {};
using ValueTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(CodeShape, ValueTypes);

// The shapes cover no constants, a single instruction, 33 constants and 64 instructions. In each
// of them the used-constant list starts as constCount zeros, sized like the constants rather than
// empty.
TYPED_TEST(CodeShape, NewProgramHasTheSettingsShapeAndAllZeros) {
    for (CodeSettings const settings :
         {CodeSettings{3, 8, 32, 1}, CodeSettings{2, 0, 1, 1}, CodeSettings{1, 33, 64, 1}}) {
        SCOPED_TRACE(testing::Message() << settings.constCount << " constants, "
                                        << settings.codeSize << " instructions");
        Code<TypeParam> const code(settings);
        EXPECT_EQ(code.mMask, 0u);
        EXPECT_EQ(code.mConstants, std::vector<TypeParam>(settings.constCount, TypeParam(0)));
        ASSERT_EQ(code.mInstructions.size(), settings.codeSize);
        for (Instruction const& i : code.mInstructions) {
            EXPECT_TRUE(IsZero(i));
        }
        EXPECT_EQ(code.mUsedConstants, std::vector<uint32_t>(settings.constCount, 0u));
    }
}

TYPED_TEST(CodeShape, CopiesAreIndependentAndCarryDerivedMembersAsTheyAre) {
    Code<TypeParam> source(CodeSettings{3, 8, 32, 1});
    source.mMask = 0x8000000000000005ULL;  // stale on purpose: copying must not recompute it
    source.mUsedConstants = {7, 7, 1};
    source.mConstants[2] = TypeParam(1.5);
    source.mInstructions[4] = Instruction{1, 2, 3, 9};

    // Both the copy constructor and copy assignment are checked. Each target must match the
    // source, then has its constants, instructions and list changed while the source keeps its
    // values, so no storage is shared.
    Code<TypeParam> copy(source);
    Code<TypeParam> assigned(CodeSettings{3, 8, 32, 1});
    assigned = source;
    for (Code<TypeParam>* target : {&copy, &assigned}) {
        EXPECT_EQ(target->mMask, source.mMask);
        EXPECT_EQ(target->mUsedConstants, source.mUsedConstants);
        EXPECT_EQ(target->mConstants, source.mConstants);
        EXPECT_EQ(target->mInstructions[4].reserved, 9u);

        target->mConstants[2] = TypeParam(-4);
        target->mInstructions[4].a = 0;
        target->mUsedConstants[0] = 0;
    }
    EXPECT_EQ(source.mConstants[2], TypeParam(1.5));
    EXPECT_EQ(source.mInstructions[4].a, 1u);
    EXPECT_EQ(source.mUsedConstants[0], 7u);
}

TEST(CodeAssignment, ReusesTheTargetStorage) {
    // The search assigns programs of one shape in its innermost loop.
    Code<float> source(CodeSettings{3, 8, 32, 1});
    Code<float> target(CodeSettings{3, 8, 32, 1});
    float const* constants = target.mConstants.data();
    Instruction const* instructions = target.mInstructions.data();
    source.mInstructions[31] = Instruction{3, 4, 5, 0};
    // Same shape on both sides, so the data pointers must survive: assignment copies into the
    // target's existing buffers instead of reallocating them.
    target = source;
    EXPECT_EQ(target.mConstants.data(), constants);
    EXPECT_EQ(target.mInstructions.data(), instructions);
    EXPECT_EQ(target.mInstructions[31].b, 4u);
}

// The search's child takes a population program without its used-constant
// list, which describes the source and is read there.
TEST(CodeAssignment, ProgramAloneLeavesTheUsedConstantListEmpty) {
    Code<double> source(CodeSettings{3, 8, 32, 1});
    source.mMask = 0x30;
    source.mUsedConstants = {4, 1, 4};
    source.mConstants[7] = 0.25;
    source.mInstructions[5] = Instruction{1, 9, 2, 0};
    Code<double> target(CodeSettings{3, 8, 32, 1});
    target.mUsedConstants = {6};
    double const* constants = target.mConstants.data();

    // Mask, constants and instructions are copied into the existing buffers, while the target's
    // list ends up empty whatever it held before; the source's list is untouched.
    target.AssignProgram(source);
    EXPECT_EQ(target.mMask, source.mMask);
    EXPECT_EQ(target.mConstants, source.mConstants);
    EXPECT_EQ(target.mConstants.data(), constants);
    EXPECT_EQ(target.mInstructions[5].b, 9u);
    EXPECT_TRUE(target.mUsedConstants.empty());
    EXPECT_EQ(source.mUsedConstants, (std::vector<uint32_t>{4, 1, 4}));
}

// Targets of another shape take every list whole; assigning a program to
// itself leaves it as it was.
TEST(CodeAssignment, TakesListsOfAnotherSizeAndKeepsItselfOnSelfAssignment) {
    Code<double> source(CodeSettings{2, 4, 16, 1});
    source.mMask = 0x8001;
    source.mConstants = {0.5, -1.0, 2.0, 3.0};
    source.mInstructions[15] = Instruction{1, 5, 2, 0};
    source.mUsedConstants = {3, 0};
    // Targets with no lists, smaller lists and larger lists. After assignment each one has the
    // source's sizes, e.g. 16 instructions where there were 1 or 64.
    std::vector<Code<double>> targets;
    targets.emplace_back();  // no lists at all, as a restored record starts
    targets.emplace_back(CodeSettings{1, 0, 1, 1});
    targets.emplace_back(CodeSettings{3, 8, 64, 1});
    for (Code<double>& target : targets) {
        target = source;
        EXPECT_EQ(target.mMask, source.mMask);
        EXPECT_EQ(target.mConstants, source.mConstants);
        ASSERT_EQ(target.mInstructions.size(), 16u);
        EXPECT_EQ(target.mInstructions[15].b, 5u);
        EXPECT_EQ(target.mUsedConstants, source.mUsedConstants);
    }
    // Assigning through a const reference to itself must leave constants, list and instructions
    // intact, so assignment may not clear the target before it reads the source.
    Code<double> const& alias = source;
    source = alias;
    EXPECT_EQ(source.mConstants, (std::vector<double>{0.5, -1.0, 2.0, 3.0}));
    EXPECT_EQ(source.mUsedConstants, (std::vector<uint32_t>{3, 0}));
    EXPECT_EQ(source.mInstructions[15].b, 5u);
}

// The limits at their edges: what a solver can run, and what a stored file may ask for.
TEST(SettingsLimits, HoldAtTheirEdges) {
    // runnable is what RunnableSettings must answer and storable what StorableSettings must
    // answer; every row that is not runnable is not storable either.
    struct Case {
        CodeSettings settings;
        bool runnable;
        bool storable;
    };
    uint32_t const maxInputs = SymbolicRegression::maxStoredInputCount;
    uint32_t const maxConsts = SymbolicRegression::maxStoredConstCount;
    // Fields are inputCount, constCount, codeSize and outputCount, in the order the trace prints
    // them. Runnable needs at least one input, 1 to 64 instructions and exactly one output. Inputs
    // or constants one past the stored maximum still run but may not be stored. In the last pair,
    // (UINT32_MAX - 40) + 8 + 32 is exactly UINT32_MAX registers and runs; one more input would
    // need 2^32, which no longer fits in 32 bits.
    Case const cases[] = {
        {{1, 0, 1, 1}, true, true},
        {{3, 8, 64, 1}, true, true},
        {{maxInputs, maxConsts, 64, 1}, true, true},
        {{maxInputs + 1, 8, 32, 1}, true, false},
        {{3, maxConsts + 1, 32, 1}, true, false},
        {{0, 8, 32, 1}, false, false},
        {{3, 8, 0, 1}, false, false},
        {{3, 8, 65, 1}, false, false},
        {{3, 8, 32, 0}, false, false},
        {{3, 8, 32, 2}, false, false},
        {{UINT32_MAX - 40, 8, 32, 1}, true, false},  // UINT32_MAX registers
        {{UINT32_MAX - 39, 8, 32, 1}, false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.settings.inputCount << " " << c.settings.constCount << " "
                     << c.settings.codeSize << " " << c.settings.outputCount);
        EXPECT_EQ(SymbolicRegression::RunnableSettings(c.settings), c.runnable);
        EXPECT_EQ(SymbolicRegression::StorableSettings(c.settings), c.storable);
    }
}

}  // namespace
