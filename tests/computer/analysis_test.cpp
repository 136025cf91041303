// Reachability, used constants and complexity counts of programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "instruction_tables.h"
#include "symbolic_regression/computer/analysis_table.h"
#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/computer/forward_analysis.h"
#include "symbolic_regression/utils/random.h"

namespace {

using ProgramTests::MathTable;
using ProgramTests::Op;
using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::Code;
using SymbolicRegression::Computer::ComplexityInfo;
using SymbolicRegression::Computer::ForwardAnalysis;
using SymbolicRegression::Computer::Instruction;

Instruction Ins(std::string const& name, uint32_t a, uint32_t b = 0) {
    return Instruction{a, b, Op(name), 0};
}

Code<double> MakeCode(CodeSettings const& settings, std::vector<Instruction> instructions) {
    Code<double> code(settings);
    code.mInstructions = std::move(instructions);
    return code;
}

struct Case {
    std::string name;
    CodeSettings settings;  // codeSize must match the program's length
    std::vector<Instruction> program;
    bool isConst;
    uint64_t mask;
    std::vector<uint32_t> usedConstants;
    uint64_t nodes;
    uint64_t constantsUsed;
    uint64_t inputsUsed;
    double penalty;
};

// Two inputs (registers 0, 1) and eight constants (registers 2 to 9) unless
// stated otherwise; instruction k writes register 10 + k.
std::vector<Case> const cases = {
    // The walk: [12, 3]; 3 is constant 1; 12 -> [11, 10]; 10 -> [11, 0, 2];
    // 11 -> [10]; 10 -> [0, 2]. sin is expanded once, mul twice.
    {"WorkedExample",
     {2, 8, 4, 1},
     {Ins("mul", 0, 2), Ins("sin", 10, 1), Ins("add", 11, 10), Ins("sub", 12, 3)},
     false,
     15,
     {1, 0, 0},
     5,
     2,
     1,
     1.0},
    // The last instruction is never expanded, so its penalty does not count,
    // and the b of a one-operand instruction is never followed.
    {"OneOperandLastOnConstant",
     {2, 8, 3, 1},
     {Ins("add", 0, 1), Ins("mul", 10, 10), Ins("sin", 3, 11)},
     true,
     0b100,
     {1},
     1,
     1,
     0,
     0.0},
    {"SameInputTwice", {2, 8, 1, 1}, {Ins("add", 0, 0)}, false, 1, {}, 1, 0, 1, 0.0},
    // Instruction 1 hangs only from the ignored b of the last instruction.
    {"IgnoredSecondOperandMarksNothing",
     {2, 8, 3, 1},
     {Ins("exp", 1), Ins("log", 0), Ins("sqrt", 10, 11)},
     false,
     0b101,
     {},
     2,
     0,
     1,
     0.5},
    // Inputs 0 and 32 share bit 0 of the input mask, constants 0 and 32 of the
    // constant mask.
    {"IndicesCountedModulo32",
     {33, 33, 3, 1},
     {Ins("add", 0, 32), Ins("add", 33, 65), Ins("mul", 66, 67)},
     false,
     0b111,
     {32, 0},
     3,
     1,
     1,
     0.0},
    // Instruction 0 is reached through both operands of the last: walked,
    // counted and penalised twice, and its constant listed twice.
    {"SharedInstructionCountsPerUse",
     {1, 2, 2, 1},
     {Ins("cos", 1), Ins("add", 3, 3)},
     true,
     0b11,
     {0, 0},
     3,
     1,
     0,
     2.0},
};

class Analysis : public testing::TestWithParam<Case> {};

TEST_P(Analysis, MaskConstantsAndCounts) {
    Case const& c = GetParam();
    Code<double> code = MakeCode(c.settings, c.program);
    std::vector<uint32_t> stack(2 * c.settings.codeSize, 0xdeadbeef);

    EXPECT_EQ(code.IsConstExpression(stack.data(), c.settings, MathTable()), c.isConst);
    EXPECT_EQ(code.mMask, c.mask);
    EXPECT_EQ(code.mUsedConstants, c.usedConstants);

    for (bool print : {false, true}) {
        SCOPED_TRACE(print ? "printing" : "counting");
        ComplexityInfo const info = code.Complexity(stack.data(), c.settings, MathTable(), print);
        EXPECT_EQ(info.nodes, c.nodes);
        EXPECT_EQ(info.constantsUsed, c.constantsUsed);
        EXPECT_EQ(info.inputsUsed, c.inputsUsed);
        EXPECT_EQ(info.penalty, c.penalty);
        EXPECT_EQ(info.expression.empty(), !print);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Analysis, testing::ValuesIn(cases),
                         [](testing::TestParamInfo<Case> const& info) { return info.param.name; });

TEST(Analysis, PenaltyPerExpandedFunction) {
    struct Row {
        std::string name;
        double penalty;
    };
    Row const rows[] = {{"add", 0},  {"mul", 0},   {"sq2", 0},  {"sub", 0},  {"div", 0},
                        {"nop", 0},  {"sqrt", .5}, {"exp", .5}, {"log", .5}, {"asin", 1},
                        {"acos", 1}, {"sin", 1},   {"cos", 1},  {"tanh", 1}, {"pow", 1}};
    CodeSettings const settings{1, 0, 2, 1};
    std::vector<uint32_t> stack(4);
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        Code<float> code(settings);
        code.mInstructions = {Ins(row.name, 0, 0), Ins("nop", 1)};
        EXPECT_EQ(code.Complexity(stack.data(), settings, MathTable(), false).penalty, row.penalty);
    }
    // Other sets carry none of the penalised names.
    Code<double> fuzzy(settings);
    fuzzy.mInstructions = {Instruction{0, 0, 3, 0}, Instruction{1, 0, 0, 0}};
    EXPECT_EQ(
        fuzzy.Complexity(stack.data(), settings, ProgramTests::FuzzyDoubleTable(), false).penalty,
        0.0);
}

TEST(Analysis, LongestChainFitsInCodeSizePlusOneEntries) {
    // Every instruction k >= 1 is sub(x1, result k-1): each expansion leaves a
    // pending first operand behind, the deepest stack a valid program can build.
    CodeSettings const settings{1, 1, 64, 1};
    Code<double> code(settings);
    code.mInstructions[0] = Ins("add", 0, 1);
    for (uint32_t k = 1; k < 64; ++k) {
        code.mInstructions[k] = Ins("sub", 0, 2 + k - 1);
    }
    std::vector<uint32_t> stack(settings.codeSize + 1);  // overruns show under the sanitizer

    EXPECT_FALSE(code.IsConstExpression(stack.data(), settings, MathTable()));
    EXPECT_EQ(code.mMask, ~uint64_t{0});
    EXPECT_EQ(code.mUsedConstants, std::vector<uint32_t>{0});
    Code<double> reached = code;
    reached.mMask = 0;
    ForwardAnalysis forward(settings);
    EXPECT_FALSE(
        forward.Analyse(reached, SymbolicRegression::Computer::AnalysisTable::Of(MathTable())));
    EXPECT_EQ(reached.mMask, ~uint64_t{0});
    EXPECT_EQ(forward.ConstantLeaves(), 1u);
    EXPECT_EQ(forward.ConstantLeaf(0), 0u);
    ComplexityInfo const info = code.Complexity(stack.data(), settings, MathTable(), false);
    EXPECT_EQ(info.nodes, 64u);
    EXPECT_EQ(info.inputsUsed, 1u);
    EXPECT_EQ(info.constantsUsed, 1u);
}

TEST(Analysis, RebuildsDerivedMembersWithoutReleasingStorage) {
    CodeSettings const settings{2, 8, 2, 1};
    Code<double> code(settings);  // starts with mUsedConstants of 8 entries
    std::vector<uint32_t> stack(4);
    uint32_t const* storage = code.mUsedConstants.data();

    code.mInstructions = {Ins("mul", 2, 3), Ins("add", 10, 4)};
    EXPECT_TRUE(code.IsConstExpression(stack.data(), settings, MathTable()));
    EXPECT_EQ(code.mUsedConstants, (std::vector<uint32_t>{2, 1, 0}));
    EXPECT_EQ(code.mMask, 0b11u);

    // A changed program replaces the stale mask and list instead of adding to them.
    code.mInstructions = {Ins("mul", 2, 3), Ins("div", 0, 9)};
    EXPECT_FALSE(code.IsConstExpression(stack.data(), settings, MathTable()));
    EXPECT_EQ(code.mUsedConstants, std::vector<uint32_t>{7});
    EXPECT_EQ(code.mMask, 0b10u);
    EXPECT_EQ(code.mUsedConstants.data(), storage);
}

// The recursive definition of the walk: second operand before first, every
// use walked again, the last instruction not expanded.
struct Reference {
    Reference(CodeSettings const& shape, std::vector<Instruction> const& code)
        : settings(shape), program(code), mask(uint64_t{1} << (shape.codeSize - 1)) {
        Operands(code.back());
    }

    CodeSettings settings;
    std::vector<Instruction> const& program;
    bool input = false;
    uint64_t mask = 0;
    std::vector<uint32_t> usedConstants;
    uint64_t nodes = 1;
    uint32_t inputBits = 0;
    uint32_t constantBits = 0;
    double penalty = 0.0;

    void Operands(Instruction const& instruction) {
        if (MathTable()[instruction.opcode].arity >= 2) {
            Visit(instruction.b);
        }
        Visit(instruction.a);
    }

    void Visit(uint32_t r) {
        uint32_t const inputs = settings.inputCount;
        if (r < inputs) {
            input = true;
            inputBits |= uint32_t{1} << (r % 32);
        } else if (r < inputs + settings.constCount) {
            usedConstants.push_back(r - inputs);
            constantBits |= uint32_t{1} << ((r - inputs) % 32);
        } else {
            uint32_t const k = r - inputs - settings.constCount;
            mask |= uint64_t{1} << k;
            ++nodes;
            penalty +=
                SymbolicRegression::Computer::FunctionPenalty(MathTable()[program[k].opcode].name);
            Operands(program[k]);
        }
    }
};

TEST(Analysis, MatchesTheRecursiveWalkOnRandomPrograms) {
    // Short programs of many shapes whose instructions mostly read the two
    // previous results, so that shared sub-expressions are walked many times.
    uint64_t state = 0x2545f4914f6cdd1dULL;
    auto const next = [&state](uint64_t bound) {
        state = SymbolicRegression::Utils::XorshiftStep(state);
        return static_cast<uint32_t>(state % bound);
    };
    auto const table = SymbolicRegression::Computer::AnalysisTable::Of(MathTable());
    for (int round = 0; round < 3000; ++round) {
        CodeSettings const settings{1 + next(40), next(3) == 0 ? 0 : next(34), 1 + next(20), 1};
        uint32_t const leaves = settings.inputCount + settings.constCount;
        std::vector<Instruction> program;
        for (uint32_t k = 0; k < settings.codeSize; ++k) {
            auto const operand = [&] {
                return k > 0 && next(4) != 0 ? leaves + k - 1 - next(std::min(k, 2u))
                                             : next(leaves);
            };
            uint32_t const a = operand();
            program.push_back(Instruction{a, operand(), next(15), 0});
        }
        SCOPED_TRACE(round);
        Reference const expected(settings, program);

        Code<double> code = MakeCode(settings, program);
        Code<double> viaTable = code;
        std::vector<uint32_t> stack(2 * settings.codeSize);
        EXPECT_EQ(code.IsConstExpression(stack.data(), settings, MathTable()), !expected.input);
        EXPECT_EQ(viaTable.IsConstExpression(stack.data(), settings, table), !expected.input);
        ForwardAnalysis forward(settings);
        Code<double> counted = MakeCode(settings, program);
        counted.mUsedConstants = {99};
        EXPECT_EQ(forward.Analyse(counted, table), !expected.input);
        EXPECT_EQ(counted.mMask, expected.mask);
        EXPECT_EQ(counted.mUsedConstants, std::vector<uint32_t>{99}) << "left to the walk";
        // The entries stay those of the program as analysed when it changes
        // afterwards: a mutation may reshape it before the list is read.
        for (Instruction& instruction : counted.mInstructions) {
            std::swap(instruction.a, instruction.b);
            instruction.opcode = next(15);
        }
        ASSERT_EQ(forward.ConstantLeaves(), expected.usedConstants.size());
        for (size_t j = 0; j < expected.usedConstants.size(); ++j) {
            EXPECT_EQ(forward.ConstantLeaf(j), expected.usedConstants[j]) << j;
        }
        for (Code<double> const* analysed : {&code, &viaTable}) {
            EXPECT_EQ(analysed->mMask, expected.mask);
            EXPECT_EQ(analysed->mUsedConstants, expected.usedConstants);
            EXPECT_EQ(analysed->MaskReadsInput(settings, table), expected.input);
        }
        for (ComplexityInfo const& info :
             {code.Complexity(stack.data(), settings, MathTable(), false),
              code.Complexity(stack.data(), settings, table), forward.Complexity(code, table)}) {
            EXPECT_EQ(info.nodes, expected.nodes);
            EXPECT_EQ(info.penalty, expected.penalty);
            EXPECT_EQ(info.inputsUsed, static_cast<uint64_t>(std::popcount(expected.inputBits)));
            EXPECT_EQ(info.constantsUsed,
                      static_cast<uint64_t>(std::popcount(expected.constantBits)));
        }
        if (testing::Test::HasFailure()) {
            break;
        }
    }
}

}  // namespace
