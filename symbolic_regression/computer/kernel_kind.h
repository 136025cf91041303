// How the kernels run an instruction type over a batch.
#pragma once

namespace SymbolicRegression::Computer {

/// Every instruction type names its kind; the kernels choose the batch loop from it.
enum class KernelKind {
    Arithmetic,  ///< `Eval` is one expression over whole vectors: straight-line vector code
    Copy,        ///< the first operand copied unchanged
    Function,    ///< the platform's mathematical function, called once per lane
    SquareRoot,  ///< computed inline where the argument is not below zero, else as Function
};

}  // namespace SymbolicRegression::Computer
