// What the program analysis needs of each opcode, packed for the search's inner loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbolic_regression/computer/complexity_info.h"
#include "symbolic_regression/computer/instruction_info.h"

namespace SymbolicRegression::Computer {

/// Arity and function penalty per opcode, taken once from an instruction
/// table so that an analysis reads a bit and a number instead of a table row
/// and its name. Holds opcodes 0 to 63; CodeMapping refuses a larger set.
struct AnalysisTable {
    static constexpr size_t maxOpcodes = 64;

    uint64_t binary = 0;  ///< bit o set when opcode o takes two operands
    std::array<double, maxOpcodes> penalty{};

    static AnalysisTable Of(std::vector<CodeGen::InstructionInfo> const& table) noexcept {
        AnalysisTable result;
        for (size_t o = 0; o < table.size() && o < maxOpcodes; ++o) {
            if (table[o].arity >= 2) {
                result.binary |= uint64_t{1} << o;
            }
            result.penalty[o] = FunctionPenalty(table[o].name);
        }
        return result;
    }

    bool IsBinary(uint32_t opcode) const noexcept { return ((binary >> (opcode % 64)) & 1) != 0; }
};

}  // namespace SymbolicRegression::Computer
