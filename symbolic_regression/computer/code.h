// A program of the linear register machine.
#pragma once

#include <cstdint>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/instruction.h"

namespace SymbolicRegression::Computer {

/// A fixed-length list of instructions plus its constants. `mMask` and
/// `mUsedConstants` are derived by IsConstExpression and valid only after it ran.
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
};

}  // namespace SymbolicRegression::Computer
