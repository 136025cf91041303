// One step of a register-machine program.
#pragma once

#include <cstdint>

namespace SymbolicRegression::Computer {

/// Applies `opcode` to registers `a` and `b`; instruction k writes register
/// inputCount + constCount + k. Both operands must name lower registers.
struct Instruction {
    uint32_t a;
    uint32_t b;  ///< fetched also by one-operand instructions, which ignore it
    uint32_t opcode;
    uint32_t reserved;  ///< zero in created programs, carried unchanged through images
};

static_assert(sizeof(Instruction) == 16);

}  // namespace SymbolicRegression::Computer
