// Instruction tables for the program tests, and opcodes looked up by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "symbolic_regression/computer/code_mapping.h"
#include "symbolic_regression/computer/instruction_info.h"
#include "symbolic_regression/computer/instruction_sets.h"

namespace ProgramTests {

using Table = std::vector<SymbolicRegression::Computer::CodeGen::InstructionInfo>;

/// The 15 rows of the math set, in id order.
inline Table const& MathTable() {
    static Table const table = SymbolicRegression::Computer::CodeGen::MakeInstructionTable<
        SymbolicRegression::Computer::MathSet>();
    return table;
}

/// The 8 rows of the double-precision fuzzy set.
inline Table const& FuzzyDoubleTable() {
    static Table const table = SymbolicRegression::Computer::CodeGen::MakeInstructionTable<
        SymbolicRegression::Computer::FuzzyDoubleSet>();
    return table;
}

/// Opcode of `name` in the math table.
inline uint32_t Op(std::string const& name) {
    Table const& table = MathTable();
    for (uint32_t i = 0; i < table.size(); ++i) {
        if (table[i].name == name) {
            return i;
        }
    }
    return static_cast<uint32_t>(table.size());
}

}  // namespace ProgramTests
