// SolverFactory: creates the solver of an instruction set and a precision.
#pragma once

#include "config.h"
#include "solver_interface.h"
#include "symbolic_regression/code_settings.h"

namespace pexil {

class SolverFactory {
public:
    /// A new solver built with `settings`, owned by the caller; null for an instruction
    /// set or precision outside the enumerations.
    static ISolver* Create(SymbolicRegression::CodeSettings const& settings, MathType mathType,
                           EDataType dataType);
};

}  // namespace pexil
