// A program of the linear register machine and its analysis.
#pragma once

#include <array>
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
/// `mUsedConstants` are derived by IsConstExpression and valid only after it ran.
///
/// The analysis expects what every program of the system satisfies: at least
/// one instruction, operands of instruction k below inputCount + constCount + k,
/// opcodes below the table's size, and a work stack of 2 * codeSize entries.
template <typename T>
class Code {
public:
    uint64_t mMask = 0;
    std::vector<T> mConstants;
    std::vector<Instruction> mInstructions;
    std::vector<uint32_t> mUsedConstants;

    Code() = default;

    /// A new program: zero constants and every instruction {0, 0, 0, 0}.
    explicit Code(CodeSettings const& settings)
        : mConstants(settings.constCount, T(0)),
          mInstructions(settings.codeSize, Instruction{0, 0, 0, 0}),
          mUsedConstants(settings.constCount, 0u) {}

    /// Rebuilds `mMask` (the last instruction and every instruction its
    /// expression reaches) and `mUsedConstants` (every constant leaf, in walk
    /// order, with repeats). Returns true when the expression reaches no input.
    bool IsConstExpression(uint32_t* stack, CodeSettings const& settings,
                           std::vector<CodeGen::InstructionInfo> const& table) {
        if (table.size() > AnalysisTable::maxOpcodes) {
            return WalkIsConstExpression(stack, settings,
                                         [&](uint32_t opcode) { return table[opcode].arity >= 2; });
        }
        return IsConstExpression(stack, settings, AnalysisTable::Arities(table));
    }

    /// The same with the arities taken from a prepared table.
    bool IsConstExpression(uint32_t* stack, CodeSettings const& settings,
                           AnalysisTable const& ops) {
        size_t const n = mInstructions.size();
        if (n > 64) {
            return WalkIsConstExpression(stack, settings,
                                         [&](uint32_t opcode) { return ops.IsBinary(opcode); });
        }
        // The reachable instructions, highest first: an operand only names a
        // lower instruction, so each one is taken exactly once.
        uint32_t const inputs = settings.inputCount;
        uint32_t const firstResult = inputs + settings.constCount;
        Instruction const* const code = mInstructions.data();
        uint64_t const last = uint64_t{1} << (n - 1);
        uint64_t pending = last;
        uint64_t reached = 0;
        bool input = false;
        while (pending != 0) {
            uint64_t const bit = uint64_t{1} << (63 - std::countl_zero(pending));
            pending ^= bit;
            reached |= bit;
            Instruction const& instruction = code[std::countr_zero(bit)];
            uint64_t const second = ops.IsBinary(instruction.opcode) ? ~uint64_t{0} : 0;
            pending |= ResultBit(instruction.a, firstResult) |
                       (ResultBit(instruction.b, firstResult) & second);
            input |= instruction.a < inputs || (second != 0 && instruction.b < inputs);
        }
        mMask = reached;
        mUsedConstants.clear();  // keeps the storage for the next walk
        if (settings.constCount == 0) {
            return !input;
        }

        // The instructions whose expression has a constant leaf, lowest first.
        uint64_t withConstant = 0;
        auto const feeds = [&](uint32_t r) -> uint64_t {
            if (r >= firstResult) {
                return (withConstant >> ((r - firstResult) % 64)) & 1;
            }
            return r >= inputs ? 1 : 0;
        };
        for (uint64_t rest = reached; rest != 0; rest &= rest - 1) {
            auto const k = static_cast<uint32_t>(std::countr_zero(rest));
            Instruction const& instruction = code[k];
            uint64_t const second = ops.IsBinary(instruction.opcode) ? 1 : 0;
            withConstant |= (feeds(instruction.a) | (feeds(instruction.b) & second)) << k;
        }

        // The walk's order, skipping the sub-expressions without constants.
        if ((withConstant & last) != 0) {
            size_t top = 0;
            auto const push = [&](uint32_t r) {
                if (feeds(r) != 0) {
                    stack[top++] = r;
                }
            };
            Instruction const& root = code[n - 1];
            push(root.a);
            if (ops.IsBinary(root.opcode)) {
                push(root.b);
            }
            while (top > 0) {
                uint32_t const r = stack[--top];
                if (r < firstResult) {
                    mUsedConstants.push_back(r - inputs);
                    continue;
                }
                Instruction const& instruction = code[r - firstResult];
                push(instruction.a);
                if (ops.IsBinary(instruction.opcode)) {
                    push(instruction.b);
                }
            }
        }
        return !input;
    }

    /// Counts the expression below the last instruction and, with `print`,
    /// writes its formula text; the text reads `mMask`, so IsConstExpression
    /// must have run on the current instructions first.
    ComplexityInfo Complexity(uint32_t* stack, CodeSettings const& settings,
                              std::vector<CodeGen::InstructionInfo> const& table,
                              bool print) const {
        ComplexityInfo info{};
        if (table.size() > AnalysisTable::maxOpcodes) {
            info = WalkComplexity(
                stack, settings, [&](uint32_t opcode) { return table[opcode].arity >= 2; },
                [&](uint32_t opcode) { return FunctionPenalty(table[opcode].name); });
        } else {
            info = Complexity(stack, settings, AnalysisTable::Of(table));
        }
        if (print) {
            info.expression = FormulaText(mMask, mConstants, mInstructions, settings, table);
        }
        return info;
    }

    /// The counts alone (no formula text), with arities and penalties from a
    /// prepared table.
    ComplexityInfo Complexity(uint32_t* stack, CodeSettings const& settings,
                              AnalysisTable const& ops) const {
        size_t const n = mInstructions.size();
        if (n > 64) {
            return WalkComplexity(
                stack, settings, [&](uint32_t opcode) { return ops.IsBinary(opcode); },
                [&](uint32_t opcode) { return ops.penalty[opcode % 64]; });
        }
        // The walk expands instruction k once for every path from the last
        // instruction to it; the paths are counted from the top down. The
        // penalties are halves and wholes, so their sum is exact in any order.
        uint32_t const inputs = settings.inputCount;
        uint32_t const firstResult = inputs + settings.constCount;
        Instruction const* const code = mInstructions.data();
        std::array<uint64_t, 64> paths;
        paths[n - 1] = 1;
        uint64_t pending = uint64_t{1} << (n - 1);
        uint32_t inputMask = 0;
        uint32_t constantMask = 0;
        ComplexityInfo info{1, 0, 0, 0.0, std::string()};
        auto const follow = [&](uint32_t r, uint64_t count) {
            if (r < inputs) {
                inputMask |= uint32_t{1} << (r % 32);
            } else if (r < firstResult) {
                constantMask |= uint32_t{1} << ((r - inputs) % 32);
            } else {
                uint32_t const j = (r - firstResult) % 64;
                uint64_t const bit = uint64_t{1} << j;
                paths[j] = (pending & bit) != 0 ? paths[j] + count : count;
                pending |= bit;
            }
        };
        while (pending != 0) {
            auto const k = static_cast<uint32_t>(63 - std::countl_zero(pending));
            pending ^= uint64_t{1} << k;
            uint64_t const count = paths[k];
            Instruction const& instruction = code[k];
            if (k != n - 1) {
                info.nodes += count;
                info.penalty += static_cast<double>(count) * ops.penalty[instruction.opcode % 64];
            }
            follow(instruction.a, count);
            if (ops.IsBinary(instruction.opcode)) {
                follow(instruction.b, count);
            }
        }
        info.constantsUsed = static_cast<uint64_t>(std::popcount(constantMask));
        info.inputsUsed = static_cast<uint64_t>(std::popcount(inputMask));
        return info;
    }

private:
    // Bit of the instruction whose result register is r, or 0 for a leaf.
    static uint64_t ResultBit(uint32_t r, uint32_t firstResult) noexcept {
        return r >= firstResult ? uint64_t{1} << ((r - firstResult) % 64) : 0;
    }

    // IsConstExpression by the walk itself, for programs or tables too large
    // for the bit sets above.
    template <typename IsBinary>
    bool WalkIsConstExpression(uint32_t* stack, CodeSettings const& settings, IsBinary isBinary) {
        uint32_t const inputs = settings.inputCount;
        mUsedConstants.clear();
        mMask = uint64_t{1} << ((mInstructions.size() - 1) % 64);
        bool constant = true;
        Walk(
            stack, settings, isBinary,
            [&](uint32_t r) {
                if (r < inputs) {
                    constant = false;
                } else {
                    mUsedConstants.push_back(r - inputs);
                }
            },
            [&](uint32_t k, uint32_t) { mMask |= uint64_t{1} << (k % 64); });
        return constant;
    }

    // Complexity counts by the walk itself.
    template <typename IsBinary, typename Penalty>
    ComplexityInfo WalkComplexity(uint32_t* stack, CodeSettings const& settings, IsBinary isBinary,
                                  Penalty penalty) const {
        uint32_t const inputs = settings.inputCount;
        uint32_t inputMask = 0;
        uint32_t constantMask = 0;
        ComplexityInfo info{1, 0, 0, 0.0, std::string()};
        Walk(
            stack, settings, isBinary,
            [&](uint32_t r) {
                if (r < inputs) {
                    inputMask |= uint32_t{1} << (r % 32);
                } else {
                    constantMask |= uint32_t{1} << ((r - inputs) % 32);
                }
            },
            [&](uint32_t, uint32_t opcode) {
                ++info.nodes;
                info.penalty += penalty(opcode);
            });
        info.constantsUsed = static_cast<uint64_t>(std::popcount(constantMask));
        info.inputsUsed = static_cast<uint64_t>(std::popcount(inputMask));
        return info;
    }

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
        Instruction const& last = mInstructions.back();
        std::size_t top = 0;
        stack[top++] = last.a;
        if (isBinary(last.opcode)) {
            stack[top++] = last.b;
        }
        while (top > 0) {
            uint32_t const r = stack[top - 1];
            if (r < firstResult) {
                --top;
                onLeaf(r);
                continue;
            }
            uint32_t const k = r - firstResult;
            Instruction const& instruction = mInstructions[k];
            stack[top - 1] = instruction.a;
            if (isBinary(instruction.opcode)) {
                stack[top++] = instruction.b;
            }
            onExpand(k, instruction.opcode);
        }
    }
};

}  // namespace SymbolicRegression::Computer
