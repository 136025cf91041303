// Formula text of programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "instruction_tables.h"
#include "symbolic_regression/computer/code.h"

namespace {

using ProgramTests::MathTable;
using ProgramTests::Op;
using ProgramTests::Table;
using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::Code;
using SymbolicRegression::Computer::Instruction;

// Builds an instruction from a math-table opcode name, with b defaulting to 0 and the last field
// set to 0; an unknown name gets Op's fallback, the table size.
Instruction Ins(std::string const& name, uint32_t a, uint32_t b = 0) {
    return Instruction{a, b, Op(name), 0};
}

/// Analyses `code` and returns its printed formula.
template <typename T>
std::string Print(Code<T>& code, CodeSettings const& settings, Table const& table = MathTable()) {
    // The scratch stack holds 2 * codeSize entries. IsConstExpression and Complexity both get it,
    // in that order, and only the expression field of Complexity's result is returned.
    std::vector<uint32_t> stack(2 * settings.codeSize);
    code.IsConstExpression(stack.data(), settings, table);
    return code.Complexity(stack.data(), settings, table, true).expression;
}

// Inputs x1, x2 in registers 0, 1; constants 0.5 and -1 in registers 2, 3;
// instruction k writes register 10 + k.
CodeSettings const settings{2, 8, 4, 1};

// Copies `tail` into the last tail.size() slots, so the last element of `tail` is the program's
// last instruction; `tail` must hold at most codeSize (4) instructions. Constants 0 and 1 become
// 0.5 and -1, and the earlier slots keep what Code's constructor gave them.
Code<double> MakeCode(std::vector<Instruction> const& tail) {
    Code<double> code(settings);
    code.mConstants[0] = 0.5;
    code.mConstants[1] = -1;
    std::copy(tail.begin(), tail.end(), code.mInstructions.end() - tail.size());
    return code;
}

// Register 0 prints as x1, and a constant prints as its value in parentheses with 20 decimals.
// One-operand instructions print only a, and nop adds one more pair of parentheses. The two fuzzy
// cases use raw opcodes 0 and 7, which are f_and_d and f_nimpl_d in the double fuzzy table.
TEST(Formula, SingleInstruction) {
    struct Case {
        Instruction last;
        Table const& table;
        std::string formula;
    };
    Case const cases[] = {
        {Ins("add", 0, 2), MathTable(), "(x1+(0.50000000000000000000))"},
        {Ins("mul", 3, 1), MathTable(), "((-1.00000000000000000000)*x2)"},
        {Ins("div", 1, 0), MathTable(), "(x2/x1)"},
        {Ins("sub", 0, 0), MathTable(), "(x1-x1)"},
        {Ins("sq2", 1, 2), MathTable(), "(x2**2)"},
        {Ins("nop", 3, 0), MathTable(), "((-1.00000000000000000000))"},
        {Ins("sqrt", 0, 1), MathTable(), "sqrt(x1)"},
        {Ins("tanh", 2, 2), MathTable(), "tanh((0.50000000000000000000))"},
        {Ins("pow", 0, 1), MathTable(), "pow(x1,x2)"},
        {Instruction{0, 1, 0, 0}, ProgramTests::FuzzyDoubleTable(), "f_and_d(x1,x2)"},
        {Instruction{1, 3, 7, 0}, ProgramTests::FuzzyDoubleTable(),
         "f_nimpl_d(x2,(-1.00000000000000000000))"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.formula);
        Code<double> code = MakeCode({c.last});
        EXPECT_EQ(Print(code, settings, c.table), c.formula);
    }
}

// Trace: r10 = x1*c0, r11 = sin(r10), r12 = r11 - c1, r13 = r12 / r10, so r10's text appears
// twice.
TEST(Formula, WholeProgramCopiesSharedSubexpressions) {
    // Instruction 0 (x1 * c0) is read by instructions 1 and 3 and printed at both.
    Code<double> code =
        MakeCode({Ins("mul", 0, 2), Ins("sin", 10), Ins("sub", 11, 3), Ins("div", 12, 10)});
    std::string const formula =
        "((sin((x1*(0.50000000000000000000)))-(-1.00000000000000000000))/"
        "(x1*(0.50000000000000000000)))";
    EXPECT_EQ(Print(code, settings), formula);
    EXPECT_EQ(Print(code, settings), formula);  // printing changes nothing
}

// Trace: r10 = exp(x2), r13 = log(r10). log ignores b = r12, so instructions 1 and 2 never reach
// the output.
TEST(Formula, UnreachedInstructionsAndIgnoredOperandsPrintNothing) {
    // Instruction 1 builds a long text, but only the ignored b of the last
    // (one-operand) instruction names it.
    Code<double> code =
        MakeCode({Ins("exp", 1, 0), Ins("pow", 10, 10), Ins("mul", 11, 11), Ins("log", 10, 12)});
    EXPECT_EQ(Print(code, settings), "log(exp(x2))");
}

TEST(Formula, InputsAreNumberedFromOne) {
    // Registers 0-9 hold x1..x10, 10-11 hold the constants, and the instructions write 12 and 13.
    // Instruction 1 reads r12 and register 8, which is x9.
    CodeSettings const wide{10, 2, 2, 1};
    Code<double> code(wide);
    code.mInstructions = {Ins("add", 9, 0), Ins("mul", 12, 8)};
    EXPECT_EQ(Print(code, wide), "((x10+x1)*x9)");
}

TEST(Formula, ConstantsPrintTheExactValueOfTheirType) {
    // Here register 0 is the input, register 1 the constant, and the one instruction writes
    // register 2. nop reads register 1, so the printed value is the stored constant.
    CodeSettings const one{1, 1, 1, 1};
    Code<double> wide(one);
    Code<float> narrow(one);
    wide.mConstants[0] = 0.1;
    narrow.mConstants[0] = 0.1f;
    wide.mInstructions[0] = narrow.mInstructions[0] = Ins("nop", 1);
    // 0.1 has no exact binary value, so the 20 digits show each type's rounding of it.
    EXPECT_EQ(Print(wide, one), "((0.10000000000000000555))");
    EXPECT_EQ(Print(narrow, one), "((0.10000000149011611938))");
}

}  // namespace
