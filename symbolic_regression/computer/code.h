// A program of the linear register machine and its analysis.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/analysis_table.h"
#include "symbolic_regression/computer/complexity_info.h"
#include "symbolic_regression/computer/formula.h"
#include "symbolic_regression/computer/instruction.h"
#include "symbolic_regression/computer/instruction_info.h"

namespace SymbolicRegression::Computer {

/// A fixed-length list of instructions plus its constants. `mMask` and
/// `mUsedConstants` are derived by IsConstExpression and valid only after it
/// ran (ForwardAnalysis::Analyse rebuilds the mask alone).
///
/// The analysis expects what every program of the system satisfies: at least
/// one instruction, operands of instruction k below inputCount + constCount + k,
/// opcodes below the table's size, and a work stack of 2 * codeSize entries.
template <typename T>
class Code {
public:
    /// Entries every program keeps room for in `mUsedConstants` (one per
    /// constant leaf). Searches stay at a few hundred nodes, so copies and
    /// walks of their programs never grow the list; a larger tree still
    /// works, growing it once.
    static constexpr size_t usedConstantsRoom = 1024;

    uint64_t mMask = 0;
    std::vector<T> mConstants;
    std::vector<Instruction> mInstructions;
    std::vector<uint32_t> mUsedConstants;

    Code() = default;

    /// A new program: zero constants and every instruction {0, 0, 0, 0}.
    explicit Code(CodeSettings const& settings)
        : mConstants(settings.constCount, T(0)),
          mInstructions(settings.codeSize, Instruction{0, 0, 0, 0}) {
        mUsedConstants.reserve(usedConstantsRoom);
        mUsedConstants.assign(settings.constCount, 0u);
    }

    /// A copy keeps the room of the used-constant list, so that later
    /// assignments into it (population slots, the best) allocate nothing.
    Code(Code const& other)
        : mMask(other.mMask), mConstants(other.mConstants), mInstructions(other.mInstructions) {
        mUsedConstants.reserve(std::max(usedConstantsRoom, other.mUsedConstants.size()));
        mUsedConstants.assign(other.mUsedConstants.begin(), other.mUsedConstants.end());
    }
    Code(Code&&) noexcept = default;

    /// Copies into the storage this program has; allocates only where `other`
    /// holds more entries than that storage has room for.
    Code& operator=(Code const&) = default;
    Code& operator=(Code&&) noexcept = default;

    /// Copies the mask, constants and instructions of `other` and empties the
    /// used-constant list: a copy whose constant mutations read the list of
    /// the program it was copied from does not copy it.
    void AssignProgram(Code const& other) {
        mMask = other.mMask;
        mConstants = other.mConstants;
        mInstructions = other.mInstructions;
        mUsedConstants.clear();
    }

    /// Rebuilds `mMask` (the last instruction and every instruction its
    /// expression reaches) and `mUsedConstants` (every constant leaf, in walk
    /// order, with repeats). Returns true when the expression reaches no input.
    bool IsConstExpression(uint32_t* stack, CodeSettings const& settings,
                           std::vector<CodeGen::InstructionInfo> const& table) {
        return IsConstExpression(stack, settings, AnalysisTable::Of(table));
    }

    /// The same with the arities taken from a prepared table.
    bool IsConstExpression(uint32_t* stack, CodeSettings const& settings,
                           AnalysisTable const& ops) {
        uint64_t const binary = ops.binary;  // held in a register through the walk
        uint32_t const inputs = settings.inputCount;
        mUsedConstants.clear();                     // keeps the storage for the next walk
        mUsedConstants.reserve(usedConstantsRoom);  // grows only a restored program's list
        uint64_t mask = uint64_t{1} << ((mInstructions.size() - 1) % 64);
        bool constant = true;
        Walk(
            stack, settings,
            [binary](uint32_t opcode) { return ((binary >> (opcode % 64)) & 1) != 0; },
            [&](uint32_t r) {
                if (r < inputs) {
                    constant = false;
                } else {
                    mUsedConstants.push_back(r - inputs);
                }
            },
            [&](uint32_t k, uint32_t) { mask |= uint64_t{1} << (k % 64); });
        mMask = mask;
        return constant;
    }

    /// Whether an instruction marked in `mMask` reads an input: the opposite of
    /// what IsConstExpression returned when it built the mask from the current
    /// operands and arities, found without walking. Needs a mask with at least
    /// one bit and at most 64 instructions.
    bool MaskReadsInput(CodeSettings const& settings, AnalysisTable const& ops) const {
        uint32_t const inputs = settings.inputCount;
        for (uint64_t rest = mMask; rest != 0; rest &= rest - 1) {
            Instruction const& instruction = mInstructions[std::countr_zero(rest)];
            if (instruction.a < inputs ||
                (ops.IsBinary(instruction.opcode) && instruction.b < inputs)) {
                return true;
            }
        }
        return false;
    }

    /// Counts the expression below the last instruction and, with `print`,
    /// writes its formula text; the text reads `mMask`, so IsConstExpression
    /// must have run on the current instructions first.
    ComplexityInfo Complexity(uint32_t* stack, CodeSettings const& settings,
                              std::vector<CodeGen::InstructionInfo> const& table,
                              bool print) const {
        ComplexityInfo info = Complexity(stack, settings, AnalysisTable::Of(table));
        if (print) {
            info.expression = FormulaText(mMask, mConstants, mInstructions, settings, table);
        }
        return info;
    }

    /// The counts alone (no formula text), with arities and penalties from a
    /// prepared table.
    ComplexityInfo Complexity(uint32_t* stack, CodeSettings const& settings,
                              AnalysisTable const& ops) const {
        uint32_t const inputs = settings.inputCount;
        uint32_t inputMask = 0;
        uint32_t constantMask = 0;
        ComplexityInfo info{1, 0, 0, 0.0, std::string()};
        Walk(
            stack, settings, [&](uint32_t opcode) { return ops.IsBinary(opcode); },
            [&](uint32_t r) {
                if (r < inputs) {
                    inputMask |= uint32_t{1} << (r % 32);
                } else {
                    constantMask |= uint32_t{1} << ((r - inputs) % 32);
                }
            },
            [&](uint32_t, uint32_t opcode) {
                ++info.nodes;
                info.penalty += ops.penalty[opcode % 64];
            });
        info.constantsUsed = static_cast<uint64_t>(std::popcount(constantMask));
        info.inputsUsed = static_cast<uint64_t>(std::popcount(inputMask));
        return info;
    }

private:
    /// Depth-first walk of the expression below the last instruction, which
    /// itself is not expanded. An instruction operand on top of the stack is
    /// replaced by its own operands, the second one on top, so second operands
    /// are walked before first ones; a register used twice is walked twice.
    /// Every entry below the top is a pending first operand of a different
    /// instruction on the current path, so the stack holds at most codeSize + 1.
    template <typename IsBinary, typename OnLeaf, typename OnExpand>
    void Walk(uint32_t* stack, CodeSettings const& settings, IsBinary isBinary, OnLeaf onLeaf,
              OnExpand onExpand) const {
        uint32_t const firstResult = settings.inputCount + settings.constCount;
        Instruction const* const code = mInstructions.data();
        std::size_t top = 0;
        // Queues the operands of an instruction as the walk would meet them. A
        // leaf that would be taken off the stack next is recorded at once.
        auto const operands = [&](Instruction const& instruction) {
            if (isBinary(instruction.opcode)) {
                if (instruction.b >= firstResult) {
                    stack[top++] = instruction.a;
                    stack[top++] = instruction.b;
                    return;
                }
                onLeaf(instruction.b);
            }
            if (instruction.a >= firstResult) {
                stack[top++] = instruction.a;
            } else {
                onLeaf(instruction.a);
            }
        };
        operands(mInstructions.back());
        while (top > 0) {
            uint32_t const r = stack[--top];
            if (r < firstResult) {
                onLeaf(r);
                continue;
            }
            uint32_t const k = r - firstResult;
            onExpand(k, code[k].opcode);
            operands(code[k]);
        }
    }
};

}  // namespace SymbolicRegression::Computer
