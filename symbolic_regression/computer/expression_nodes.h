// Size of a program's expression tree as the analysis walks it, before it walks it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/instruction.h"
#include "symbolic_regression/computer/instruction_info.h"

namespace SymbolicRegression::Computer {

/// Largest expression tree a stored program may have. The analysis walks, and the formula
/// text copies, a shared sub-expression once per use, so instructions that each use the one
/// before twice double the tree every step: 32 of them would take billions of steps and
/// bytes. Programs of a search stay at a few hundred nodes.
inline constexpr uint64_t maxExpressionNodes = uint64_t{1} << 16;

/// Nodes of the expression tree of the last instruction, every use of a shared
/// sub-expression counted anew, as the analysis walks it; counting stops just above
/// maxExpressionNodes. The instructions must keep the register invariant and the opcode
/// bound of `table`.
inline uint64_t ExpressionNodes(std::vector<Instruction> const& instructions,
                                CodeSettings const& settings,
                                std::vector<CodeGen::InstructionInfo> const& table) {
    uint64_t const firstResult = uint64_t{settings.inputCount} + settings.constCount;
    std::vector<uint64_t> nodes(instructions.size());
    auto nodesOf = [&](uint64_t r) { return r < firstResult ? 1 : nodes[r - firstResult]; };
    for (size_t k = 0; k < instructions.size(); ++k) {
        Instruction const& instruction = instructions[k];
        uint64_t count = 1 + nodesOf(instruction.a);
        if (table[instruction.opcode].arity >= 2) {
            count += nodesOf(instruction.b);
        }
        nodes[k] = std::min(count, maxExpressionNodes + 1);
    }
    return nodes.empty() ? 0 : nodes.back();
}

}  // namespace SymbolicRegression::Computer
