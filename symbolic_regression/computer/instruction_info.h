// One row of a solver's instruction table.
#pragma once

#include <cstdint>
#include <string>

namespace SymbolicRegression::Computer::CodeGen {

/// Run-time description of one instruction type of a set.
struct InstructionInfo {
    uint32_t id = 0;     ///< position in the set, equal to the row index
    uint32_t arity = 0;  ///< 1 or 2 once filled
    std::string name = "invalid";
    std::string definition;  ///< descriptive only
};

}  // namespace SymbolicRegression::Computer::CodeGen
