// The four instruction sets: tuples of instruction types whose positions are the opcodes.
#pragma once

#include <tuple>

#include "symbolic_regression/computer/advanced_math.h"
#include "symbolic_regression/computer/basic_math.h"
#include "symbolic_regression/computer/fuzzy.h"

namespace SymbolicRegression::Computer {

/// Arithmetic, for float and double.
using SimpleSet = std::tuple<Instructions::BasicMath::add, Instructions::BasicMath::mul,
                             Instructions::BasicMath::sq2, Instructions::BasicMath::sub,
                             Instructions::BasicMath::div, Instructions::BasicMath::nop>;

/// SimpleSet in the same order, then nine functions, for float and double.
using MathSet = std::tuple<Instructions::BasicMath::add, Instructions::BasicMath::mul,
                           Instructions::BasicMath::sq2, Instructions::BasicMath::sub,
                           Instructions::BasicMath::div, Instructions::BasicMath::nop,
                           Instructions::AdvancedMath::sqrt, Instructions::AdvancedMath::exp,
                           Instructions::AdvancedMath::log, Instructions::AdvancedMath::asin,
                           Instructions::AdvancedMath::acos, Instructions::AdvancedMath::sin,
                           Instructions::AdvancedMath::cos, Instructions::AdvancedMath::tanh,
                           Instructions::AdvancedMath::pow>;

/// Fuzzy logic for float.
using FuzzySet =
    std::tuple<Instructions::Fuzzy::f_and, Instructions::Fuzzy::f_or, Instructions::Fuzzy::f_xor,
               Instructions::Fuzzy::f_impl, Instructions::Fuzzy::f_nand, Instructions::Fuzzy::f_nor,
               Instructions::Fuzzy::f_nxor, Instructions::Fuzzy::f_nimpl>;

/// Fuzzy logic for double.
using FuzzyDoubleSet = std::tuple<Instructions::Fuzzy::f_and_d, Instructions::Fuzzy::f_or_d,
                                  Instructions::Fuzzy::f_xor_d, Instructions::Fuzzy::f_impl_d,
                                  Instructions::Fuzzy::f_nand_d, Instructions::Fuzzy::f_nor_d,
                                  Instructions::Fuzzy::f_nxor_d, Instructions::Fuzzy::f_nimpl_d>;

}  // namespace SymbolicRegression::Computer
