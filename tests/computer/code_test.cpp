// Shape, copying and assignment of programs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "symbolic_regression/computer/code.h"

namespace {

using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::Code;
using SymbolicRegression::Computer::Instruction;

bool IsZero(Instruction const& i) {
    return i.a == 0 && i.b == 0 && i.opcode == 0 && i.reserved == 0;
}

template <typename T>
class CodeShape : public testing::Test {};
using ValueTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(CodeShape, ValueTypes);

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
    target = source;
    EXPECT_EQ(target.mConstants.data(), constants);
    EXPECT_EQ(target.mInstructions.data(), instructions);
    EXPECT_EQ(target.mInstructions[31].b, 4u);
}

}  // namespace
