// Tests of the child's analysis between mutations, against a child that is
// copied whole and walked afresh after every attempt.
#include "symbolic_regression/hillclimb/search_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/analysis_table.h"
#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/computer/code_mapping.h"
#include "symbolic_regression/computer/instruction_sets.h"
#include "symbolic_regression/hillclimb/code_initializer.h"
#include "symbolic_regression/hillclimb/code_mutation.h"
#include "symbolic_regression/hillclimb/const_mutation.h"
#include "symbolic_regression/utils/random.h"
#include "tests/support/xorshift.h"

namespace {

using SymbolicRegression::CodeInitializer;
using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::AnalysisTable;
using SymbolicRegression::Computer::Code;
using SymbolicRegression::Computer::ComplexityInfo;
using SymbolicRegression::HillClimb::ChildAnalysis;
using SymbolicRegression::HillClimb::CodeMutation;
using SymbolicRegression::HillClimb::ConstMutation;
using SymbolicRegression::Utils::randomState;
namespace Sets = SymbolicRegression::Computer;

template <typename TValue, typename TSet, bool FUZZY>
struct Form {
    using T = TValue;
    using Set = TSet;
    static constexpr bool fuzzy = FUZZY;
};

template <typename TForm>
class ChildAnalysisTest : public testing::Test {};
using Forms =
    testing::Types<Form<float, Sets::SimpleSet, false>, Form<double, Sets::SimpleSet, false>,
                   Form<float, Sets::MathSet, false>, Form<double, Sets::MathSet, false>,
                   Form<float, Sets::FuzzySet, true>, Form<double, Sets::FuzzyDoubleSet, true>>;
TYPED_TEST_SUITE(ChildAnalysisTest, Forms);

template <typename T>
auto Instructions(Code<T> const& code) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> fields;
    for (auto const& instruction : code.mInstructions) {
        fields.emplace_back(instruction.a, instruction.b, instruction.opcode);
    }
    return fields;
}

auto Counts(ComplexityInfo const& info) {
    return std::make_tuple(info.nodes, info.constantsUsed, info.inputsUsed, info.penalty);
}

// Iterations of three attempts as the search makes them, on random programs:
// the child's instructions, constants, mask and verdict after every attempt
// and, where a screen passed, its own list and complexity equal those of a
// whole copy of the slot mutated alike and walked afresh after every attempt
// (its constant mutation reading the list of the attempt before), with the
// same draws. Shapes with forward tables, at the largest program, without
// constants, and too wide for the tables; slots analysed and, now and then,
// never analysed (mask 0).
TYPED_TEST(ChildAnalysisTest, FollowsAChildWalkedAfreshAfterEveryMutation) {
    using T = typename TypeParam::T;
    auto const table = Sets::CodeGen::MakeInstructionTable<typename TypeParam::Set>();
    AnalysisTable const ops = AnalysisTable::Of(table);
    auto const opCount = static_cast<uint32_t>(table.size());
    for (CodeSettings settings :
         {SymbolicRegression::RunSettings(3), CodeSettings{1, 3, 64, 1}, CodeSettings{2, 0, 8, 1},
          SymbolicRegression::RunSettings(5000)}) {
        SCOPED_TRACE(testing::Message() << settings.inputCount << " inputs, " << settings.constCount
                                        << " constants, " << settings.codeSize << " instructions");
        CodeInitializer<T> const generate(&settings, opCount, T(0), T(1));
        CodeMutation<TypeParam::fuzzy> const codeMutation(settings, opCount);
        ConstMutation<T, TypeParam::fuzzy> const constMutation;
        ChildAnalysis<T> analysis(settings);
        EXPECT_EQ(analysis.WalkOnly(), settings.inputCount == 5000);
        std::vector<uint32_t> stack(2 * size_t{settings.codeSize});
        TestSupport::Xorshift coin{0x600d5eedULL};
        randomState = 0x1234567887654321ULL + settings.codeSize;
        Code<T> slot(settings);
        Code<T> child(settings);
        int screened = 0;
        for (int iteration = 0; iteration < 400 && !testing::Test::HasFailure(); ++iteration) {
            if (coin.Below(8) == 0) {
                slot = Code<T>(settings);
                generate(slot);
            } else {
                generate(slot);
                slot.IsConstExpression(stack.data(), settings, table);
            }
            analysis.Start(child, slot);
            Code<T> reference = slot;
            for (int attempt = 0; attempt < 3; ++attempt) {
                SCOPED_TRACE(testing::Message()
                             << "iteration " << iteration << ", attempt " << attempt);
                uint64_t const before = randomState;
                analysis.MutateConstant(constMutation, child, codeMutation(child, ops.binary));
                bool const constant = analysis.Constant(child, ops);
                uint64_t const after = randomState;
                randomState = before;
                codeMutation(reference);
                constMutation(reference);
                ASSERT_EQ(constant, reference.IsConstExpression(stack.data(), settings, table));
                ASSERT_EQ(randomState, after);
                ASSERT_EQ(Instructions(child), Instructions(reference));
                ASSERT_EQ(child.mConstants, reference.mConstants);
                ASSERT_EQ(child.mMask, reference.mMask);
                if (!constant && coin.Below(2) == 0) {
                    ++screened;
                    analysis.List(child, ops);
                    ASSERT_EQ(child.mUsedConstants, reference.mUsedConstants);
                    ASSERT_EQ(Counts(analysis.Complexity(child, ops)),
                              Counts(reference.Complexity(stack.data(), settings, table, false)));
                }
            }
        }
        EXPECT_GT(screened, 100);
    }
}

}  // namespace
