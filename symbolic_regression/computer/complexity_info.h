// Size and cost counts of the expression below a program's last instruction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace SymbolicRegression::Computer {

/// What Code::Complexity measures; the search turns it into a score factor.
struct ComplexityInfo {
    uint64_t nodes;          ///< the last instruction plus every expansion of the walk
    uint64_t constantsUsed;  ///< distinct constant leaves (constant j sets bit j mod 32)
    uint64_t inputsUsed;     ///< distinct input leaves (input i sets bit i mod 32)
    double penalty;          ///< summed function penalties of the expanded instructions
    std::string expression;  ///< the formula text when printing was asked, else empty
};

/// Penalty added for each expansion of an instruction of this name: costly
/// functions make a formula harder to read and to evaluate.
inline double FunctionPenalty(std::string_view name) noexcept {
    if (name == "asin" || name == "acos" || name == "sin" || name == "cos" || name == "tanh" ||
        name == "pow") {
        return 1.0;
    }
    if (name == "exp" || name == "sqrt" || name == "log") {
        return 0.5;
    }
    return 0.0;
}

}  // namespace SymbolicRegression::Computer
