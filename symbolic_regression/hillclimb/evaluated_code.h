// A program of the population together with its error measures and score.
#pragma once

#include <cfloat>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/computer/complexity_info.h"

namespace SymbolicRegression {

/// One program with the measures of its latest evaluation. A new record has
/// the score DBL_MAX: every program of a lower score beats it.
template <typename T>
struct EvaluatedCode {
    Computer::Code<T> code;
    double r2 = -DBL_MAX;
    double mse = DBL_MAX;
    double complexity = 1.0;  ///< the complexity factor, or 1.0 while none was computed

    /// An empty program (no constants, no instructions); a restored image fills it.
    EvaluatedCode() = default;

    /// The zero program of the configured shape.
    explicit EvaluatedCode(CodeSettings const& settings) : code(settings) {}

    /// mse x complexity; lower is better.
    double Score() const noexcept { return mse * complexity; }
};

/// Factor that makes bigger formulas score worse: grows with the nodes and
/// constants of the expression and its costly functions, shrinks with the
/// inputs it uses. Always above 10 for a program of at least one instruction.
inline double ComplexityFactor(Computer::ComplexityInfo const& info) noexcept {
    auto const size = static_cast<double>(info.nodes + info.constantsUsed);
    auto const inputs = static_cast<double>(info.inputsUsed + 3);
    return (1.0 + info.penalty) * size / inputs + 10.0;
}

}  // namespace SymbolicRegression
