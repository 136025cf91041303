// The population of a solver: its evaluated programs in slot order.
#pragma once

#include <cstddef>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/hillclimb/evaluated_code.h"

namespace SymbolicRegression {

/// The search picks, reads and replaces records of `mCodes` by index.
template <typename T>
class CodeStorage {
public:
    std::vector<EvaluatedCode<T>> mCodes;

    /// `count` new records of the configured shape, each owning its own program.
    CodeStorage(size_t count, CodeSettings const& settings)
        : mCodes(count, EvaluatedCode<T>(settings)) {}
};

}  // namespace SymbolicRegression
