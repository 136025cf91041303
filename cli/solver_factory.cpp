// SolverFactory: one wrapper per instruction set and precision.
#include "solver_factory.h"

#include "solver_wrapper.h"
#include "symbolic_regression/computer/instruction_sets.h"
#include "symbolic_regression/hillclimb/solver.h"

namespace pexil {

namespace {

// The data type tag follows from T: double gives f64 and any other T gives f32, which the
// wrapper's static_assert checks against the solver's dataset type.
template <typename T, typename TInstructionSet, bool FUZZY>
using Wrapper = SolverWrapper<SymbolicRegression::HillClimb::Solver<T, 64, TInstructionSet, FUZZY>,
                              std::is_same_v<T, double> ? EDataType::f64 : EDataType::f32>;

// Picks the instruction set for one precision. The fuzzy set has a separate double variant, and
// only the fuzzy case passes true as FUZZY.
template <typename T>
ISolver* CreateOf(SymbolicRegression::CodeSettings const& settings, MathType mathType) {
    using namespace SymbolicRegression::Computer;
    using FuzzyOfT = std::conditional_t<std::is_same_v<T, double>, FuzzyDoubleSet, FuzzySet>;
    switch (mathType) {
        case MathType::simple:
            return new Wrapper<T, SimpleSet, false>(settings);
        case MathType::math:
            return new Wrapper<T, MathSet, false>(settings);
        case MathType::fuzzy:
            return new Wrapper<T, FuzzyOfT, true>(settings);
    }
    // Reached only for a mathType outside the three enumerators.
    return nullptr;
}

}  // namespace

// Precision is chosen here and the instruction set in CreateOf, which gives six wrapper types; for
// example, f64 with fuzzy builds Wrapper<double, FuzzyDoubleSet, true>.
ISolver* SolverFactory::Create(SymbolicRegression::CodeSettings const& settings, MathType mathType,
                               EDataType dataType) {
    switch (dataType) {
        case EDataType::f32:
            return CreateOf<float>(settings, mathType);
        case EDataType::f64:
            return CreateOf<double>(settings, mathType);
    }
    return nullptr;
}

}  // namespace pexil
