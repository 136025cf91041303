// Tests of the structural mutation: draw order, reachable-only changes, invariants.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "random_tape.h"
#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/analysis_table.h"
#include "symbolic_regression/computer/code_mapping.h"
#include "symbolic_regression/computer/forward_analysis.h"
#include "symbolic_regression/computer/instruction_sets.h"
#include "symbolic_regression/hillclimb/code_initializer.h"
#include "symbolic_regression/hillclimb/code_mutation.h"

namespace {

using SymbolicRegression::CodeInitializer;
using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::AnalysisTable;
using SymbolicRegression::Computer::Code;
using SymbolicRegression::Computer::ForwardAnalysis;
namespace CodeGen = SymbolicRegression::Computer::CodeGen;
using SymbolicRegression::Computer::Instruction;
using SymbolicRegression::HillClimb::CodeMutation;
using SymbolicRegression::Utils::randomState;

// One mutation setup. Bit k of mask marks instruction k as reachable, and only those instructions
// may change.
struct Case {
    std::string_view name;
    CodeSettings settings;
    uint32_t opCount;
    uint64_t mask;
};

// The reachability bit of the last instruction of a run's program.
constexpr uint64_t runLastBit = 1ULL << (SymbolicRegression::runCodeSize - 1);

// The masks range from a single bit to all 64. They include bit 63 and bits spread one per byte,
// so every position in the mask is exercised.
constexpr Case cases[] = {
    {"RunShapeSparse", SymbolicRegression::RunSettings(3), 6, runLastBit | 0xf00fULL},
    {"RunShapeOnlyLast", SymbolicRegression::RunSettings(3), 15, runLastBit},
    {"NoConstantsFull", {2, 0, 16, 1}, 8, 0xffffULL},
    {"OnlyFirstInstruction", {4, 2, 8, 1}, 6, 1ULL},
    {"SixtyFourInstructions", {1, 1, 64, 1}, 15, 0xf0f0f0f0f0f0f0f1ULL | 1ULL << 63},
    {"OneInstruction", {3, 0, 1, 1}, 6, 1ULL},
    {"AllSixtyFourReachable", {2, 3, 64, 1}, 8, ~0ULL},
    {"OneBitPerByte", {2, 3, 64, 1}, 6, 0x8040201008040201ULL},
};

// The program a mutation should leave, built draw by draw from `state`.
template <bool FUZZY, typename T>
Code<T> Expected(Case const& c, Code<T> code, uint64_t state) {
    RandomTape::Tape tape{state};
    uint64_t const inputs = c.settings.inputCount;
    uint64_t const consts = c.settings.constCount;
    uint64_t const n = code.mInstructions.size();
    // Unlike the initializer, the result-or-leaf draw comes first and is taken even for
    // instruction 0, where its outcome is ignored. The split is 500 of 1000 for results, and a
    // constant is chosen in 1 of 3 draws rather than 1 of 7.
    auto operand = [&](uint64_t k) -> uint32_t {
        bool const result = tape.Next() % 1000 >= 500;
        if (result && k > 0) {
            return static_cast<uint32_t>(inputs + consts + tape.Next() % k);
        }
        if (consts == 0) {
            return static_cast<uint32_t>(tape.Next() % inputs);
        }
        bool const constant = tape.Next() % 3 == 0;
        uint64_t const v = tape.Next();
        return static_cast<uint32_t>(constant ? inputs + v % consts : v % inputs);
    };

    // Reachable indices in increasing order. Mask bits at or above the program's size are never
    // collected.
    std::vector<uint32_t> reachable;
    for (uint32_t k = 0; k < n; ++k) {
        if ((code.mMask >> k) & 1) {
            reachable.push_back(k);
        }
    }
    // In 50 of 1024 calls there are several steps. First m is drawn uniformly in 1..n, then the
    // step count uniformly in 1..m. For example, n = 16 with draws 7 and 5 gives m = 8 and 6
    // steps.
    uint64_t steps = 1;
    if (tape.Next() % 1024 < 50) {
        uint64_t const m = tape.Next() % n + 1;
        steps = tape.Next() % m + 1;
    }
    for (uint64_t step = 0; step < steps; ++step) {
        // Each step picks a reachable instruction uniformly, so one instruction may be changed
        // more than once in a call.
        uint32_t const k = reachable[tape.Next() % reachable.size()];
        Instruction& instruction = code.mInstructions[k];
        // The swap draw is always taken, and the swap happens before the change chosen below.
        if (tape.Next() % 1024 < 100) {
            std::swap(instruction.a, instruction.b);
        }
        // Operand a is redrawn in 350 of 1024 cases. Otherwise a second draw picks b in 350 of
        // 1024, and an opcode change takes the rest.
        if (tape.Next() % 1024 < 350) {
            instruction.a = operand(k);
        } else if (tape.Next() % 1024 < 350) {
            instruction.b = operand(k);
        } else if (FUZZY) {
            instruction.opcode = static_cast<uint32_t>(tape.Next() % c.opCount);
        } else {
            bool const anyOpcode = tape.Next() % 1000 < 75;
            instruction.opcode = static_cast<uint32_t>(tape.Next() % (anyOpcode ? c.opCount : 5));
        }
    }
    randomState = tape.state;
    return code;
}

void ExpectSameInstructions(std::vector<Instruction> const& actual,
                            std::vector<Instruction> const& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < actual.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(actual[k].a, expected[k].a);
        EXPECT_EQ(actual[k].b, expected[k].b);
        EXPECT_EQ(actual[k].opcode, expected[k].opcode);
        // Reserved fields are compared as well: the mutation must leave them as they were.
        EXPECT_EQ(actual[k].reserved, expected[k].reserved);
    }
}

// A valid random program of the case's shape carrying the case's mask.
template <typename T>
Code<T> RandomProgram(Case const& c) {
    Code<T> code(c.settings);
    // The program comes from the current global state, so a case's program depends on the state
    // set beforehand.
    CodeInitializer<T>(&c.settings, c.opCount, T(0), T(1))(code);
    for (Instruction& instruction : code.mInstructions) {
        instruction.reserved = 0x5eed;
    }
    // The mask is set from the case rather than computed from the program, so reachability is
    // exactly what the case names.
    code.mMask = c.mask;
    return code;
}

// Many calls from a running state, so that multi-step calls (50 in 1024) and
// every branch of a step come up; the float and double operators must agree.
template <bool FUZZY>
void CheckDrawOrder() {
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CodeMutation<FUZZY> const mutate(c.settings, c.opCount);
        randomState = 0x0123456789abcdefULL;
        Code<float> program = RandomProgram<float>(c);
        for (int run = 0; run < 400; ++run) {
            uint64_t const start = randomState;
            // Expected takes the program by copy, so `program` still holds the pre-mutation
            // instructions for the real call.
            Code<float> const expected = Expected<FUZZY>(c, program, start);
            uint64_t const end = randomState;

            randomState = start;
            mutate(program);
            ExpectSameInstructions(program.mInstructions, expected.mInstructions);
            ASSERT_EQ(randomState, end) << "run " << run << " drew a different count";

            // The same instructions under double must mutate identically from the float run's end
            // state. This ties the instruction mutation to the draws, not to the value type.
            Code<double> asDouble(c.settings);
            asDouble.mInstructions = expected.mInstructions;
            asDouble.mMask = c.mask;
            Code<double> const expectedDouble = Expected<FUZZY>(c, asDouble, end);
            randomState = end;
            mutate(asDouble);
            ExpectSameInstructions(asDouble.mInstructions, expectedDouble.mInstructions);
            // Stops at the first failing run, so one wrong draw does not flood the output with
            // follow-on failures.
            ASSERT_FALSE(testing::Test::HasFailure()) << "run " << run;
        }
    }
}

TEST(CodeMutation, DrawsInDocumentedOrderPlain) {
    CheckDrawOrder<false>();
}
TEST(CodeMutation, DrawsInDocumentedOrderFuzzy) {
    CheckDrawOrder<true>();
}

// Repeated mutation with a fixed mask: only reachable instructions change,
// operands stay below their own register, opcodes below the set size, and
// the constants, mask, used-constant list and reserved fields stay put.
template <bool FUZZY>
void CheckInvariants() {
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CodeMutation<FUZZY> const mutate(c.settings, c.opCount);
        randomState = 0xdeadbeefcafef00dULL;
        Code<double> code = RandomProgram<double>(c);
        // An arbitrary list, kept only to check that the mutation leaves it untouched.
        code.mUsedConstants = {1, 0, 1};
        std::vector<double> const constants = code.mConstants;
        // Unreachable instructions are compared against the very first program, not the previous
        // call, so a change that is later undone would still be caught.
        std::vector<Instruction> const original = code.mInstructions;
        uint32_t const firstResult = c.settings.inputCount + c.settings.constCount;
        int changedCalls = 0;
        for (int run = 0; run < 3000; ++run) {
            std::vector<Instruction> const before = code.mInstructions;
            mutate(code);
            bool changed = false;
            for (uint32_t k = 0; k < c.settings.codeSize; ++k) {
                Instruction const& now = code.mInstructions[k];
                ASSERT_LT(now.a, firstResult + k);
                ASSERT_LT(now.b, firstResult + k);
                ASSERT_LT(now.opcode, c.opCount);
                ASSERT_EQ(now.reserved, 0x5eedu);
                if ((c.mask >> k & 1) == 0) {
                    ASSERT_EQ(now.a, original[k].a) << k;
                    ASSERT_EQ(now.b, original[k].b) << k;
                    ASSERT_EQ(now.opcode, original[k].opcode) << k;
                }
                // Tracks whether any field of any instruction differs from before this call.
                changed |=
                    now.a != before[k].a || now.b != before[k].b || now.opcode != before[k].opcode;
            }
            changedCalls += changed ? 1 : 0;
        }
        EXPECT_EQ(code.mMask, c.mask);
        EXPECT_EQ(code.mConstants, constants);
        EXPECT_EQ(code.mUsedConstants, (std::vector<uint32_t>{1, 0, 1}));
        // A step may redraw the value it replaces, but most calls change something.
        EXPECT_GT(changedCalls, 1500);
    }
}

TEST(CodeMutation, KeepsInvariantsPlain) {
    CheckInvariants<false>();
}
TEST(CodeMutation, KeepsInvariantsFuzzy) {
    CheckInvariants<true>();
}

// The plain form draws an opcode from the whole set only in 75 of 1000 cases,
// so the opcodes above 4 are rare; the fuzzy form draws them all evenly.
TEST(CodeMutation, OpcodeSharesDifferBetweenForms) {
    // With one input, no constants and one instruction, every operand redraw yields register 0. So
    // the opcode is the only field whose change can be seen.
    CodeSettings const settings{1, 0, 1, 1};
    auto highShare = [&](auto const& mutate) {
        Code<float> code(settings);
        code.mMask = 1;
        randomState = 0x1234ULL;
        int opcodeChanges = 0;
        int high = 0;
        for (int run = 0; run < 200000; ++run) {
            // 99 lies outside every opcode range, so any opcode step shows as a change, even a
            // redraw of the old value.
            code.mInstructions[0].opcode = 99;
            mutate(code);
            if (code.mInstructions[0].opcode != 99) {
                ++opcodeChanges;
                high += code.mInstructions[0].opcode >= 5 ? 1 : 0;
            }
        }
        // The share of opcode changes that landed above 4.
        return static_cast<double>(high) / opcodeChanges;
    };
    // 15 opcodes: plain 0.075 * 10/15 = 0.05 above 4; fuzzy 10/15.
    EXPECT_NEAR(highShare(CodeMutation<false>(settings, 15)), 0.05, 0.005);
    // Fuzzy draws are uniform, so 10 of the 15 opcodes lie above 4.
    EXPECT_NEAR(highShare(CodeMutation<true>(settings, 15)), 10.0 / 15.0, 0.01);
}

// Programs the search never hands over: nothing reachable, or no instructions.
TEST(CodeMutation, LeavesProgramWithoutReachableInstructionAlone) {
    struct Degenerate {
        std::string_view name;
        CodeSettings settings;
        uint64_t mask;
    };
    // No reachable index: a zero mask, bits only above the four instructions, and a bit set on an
    // empty program.
    constexpr Degenerate degenerate[] = {
        {"EmptyMask", {2, 1, 4, 1}, 0},
        {"MaskAboveProgram", {2, 1, 4, 1}, 0xf0},
        {"NoInstructions", {2, 1, 0, 1}, 1},
    };
    for (Degenerate const& d : degenerate) {
        SCOPED_TRACE(d.name);
        Code<double> code(d.settings);
        code.mMask = d.mask;
        std::vector<Instruction> const before = code.mInstructions;
        randomState = 77;
        CodeMutation<false>(d.settings, 6)(code);
        // The unchanged state shows that not even the step-count draw is taken when nothing is
        // reachable.
        EXPECT_EQ(randomState, 77u);
        ExpectSameInstructions(code.mInstructions, before);
    }
}

// A mutation that reports an unchanged shape leaves an analysis that a fresh
// one repeats exactly; the report costs no draws. Math and simple programs mix
// one- and two-operand opcodes, so opcode changes both keep and change shapes.
template <bool FUZZY>
void CheckShapeReport(std::vector<CodeGen::InstructionInfo> const& table) {
    // The table tells which opcodes take two operands. The mutation uses this to decide what it
    // reports.
    auto const ops = AnalysisTable::Of(table);
    auto const opCount = static_cast<uint32_t>(table.size());
    CodeSettings const settings{3, 4, 12, 1};
    CodeMutation<FUZZY> const mutate(settings, opCount);
    std::vector<uint32_t> stack(2 * settings.codeSize);
    randomState = 0x5151aa55f00dULL;
    Code<double> code(settings);
    CodeInitializer<double>(&settings, opCount, 0.0, 1.0)(code);
    // The full analysis also writes the program's mask and used-constant list, which the mutation
    // then works from.
    bool constant = code.IsConstExpression(stack.data(), settings, ops);
    // Analysed again only from the lowest instruction reported, it keeps
    // matching a full analysis.
    ForwardAnalysis incremental(settings);
    Code<double> counted = code;
    incremental.Analyse(counted, ops);
    int kept = 0;
    int reshaped = 0;
    for (int run = 0; run < 5000; ++run) {
        Code<double> const before = code;
        Code<double> plain = code;
        // The plain call from the same start gives the reference instructions and end state.
        // Asking for a report must not change either.
        uint64_t const start = randomState;
        mutate(plain);
        uint64_t const end = randomState;
        randomState = start;
        // The result has bit k set for each instruction whose shape may have changed. Zero means
        // the analysis still holds.
        uint64_t const changes = mutate(code, ops.binary);
        bool const changed = changes != 0;
        ASSERT_EQ(randomState, end);
        ASSERT_EQ(code.mInstructions.size(), plain.mInstructions.size());
        for (size_t k = 0; k < code.mInstructions.size(); ++k) {
            ASSERT_EQ(code.mInstructions[k].a, plain.mInstructions[k].a);
            ASSERT_EQ(code.mInstructions[k].b, plain.mInstructions[k].b);
            ASSERT_EQ(code.mInstructions[k].opcode, plain.mInstructions[k].opcode);
            // An unreported instruction keeps a and its arity, and keeps b when binary. A unary
            // opcode's b may change without a report.
            if (((changes >> k) & 1) == 0) {
                Instruction const& now = code.mInstructions[k];
                Instruction const& then = before.mInstructions[k];
                ASSERT_EQ(now.a, then.a) << run << " instruction " << k;
                ASSERT_EQ(ops.IsBinary(now.opcode), ops.IsBinary(then.opcode));
                ASSERT_TRUE(!ops.IsBinary(now.opcode) || now.b == then.b);
            }
        }
        Code<double> fresh = code;
        bool const freshConstant = fresh.IsConstExpression(stack.data(), settings, ops);
        if (changed) {
            counted = code;
            // Re-analysing only from the lowest reported instruction must match the fresh full
            // analysis in the constant flag, the mask and every constant leaf.
            ASSERT_EQ(incremental.Analyse(counted, ops, std::countr_zero(changes)), freshConstant);
            ASSERT_EQ(counted.mMask, fresh.mMask) << run;
            ASSERT_EQ(incremental.ConstantLeaves(), fresh.mUsedConstants.size()) << run;
            for (size_t j = 0; j < fresh.mUsedConstants.size(); ++j) {
                ASSERT_EQ(incremental.ConstantLeaf(j), fresh.mUsedConstants[j]) << run;
            }
        }
        // No report: the old analysis must equal a fresh one.
        if (!changed) {
            ++kept;
            ASSERT_EQ(freshConstant, constant) << run;
            ASSERT_EQ(fresh.mMask, code.mMask) << run;
            ASSERT_EQ(fresh.mUsedConstants, code.mUsedConstants) << run;
        } else {
            // Counts reports where the shape really did change, so the test checks both kinds of
            // change.
            reshaped += fresh.mMask != code.mMask || fresh.mUsedConstants != code.mUsedConstants;
        }
        // The fresh analysis becomes the program's state, so the next mutation uses the current
        // mask.
        code = fresh;
        constant = freshConstant;
    }
    // Both thresholds make sure that kept and reshaped outcomes each came up often.
    EXPECT_GT(kept, 500);
    EXPECT_GT(reshaped, 500);
}

TEST(CodeMutation, ReportsWhenTheShapeMayHaveChanged) {
    CheckShapeReport<false>(CodeGen::MakeInstructionTable<SymbolicRegression::Computer::MathSet>());
    CheckShapeReport<false>(
        CodeGen::MakeInstructionTable<SymbolicRegression::Computer::SimpleSet>());
    // The fuzzy form is paired with the fuzzy instruction table.
    CheckShapeReport<true>(CodeGen::MakeInstructionTable<SymbolicRegression::Computer::FuzzySet>());
}

}  // namespace
