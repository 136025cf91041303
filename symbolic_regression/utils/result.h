// What an evaluation of a program over a list of batches returns.
#pragma once

#include <vector>

namespace SymbolicRegression::Utils {

/// Rows evaluated (a batch listed twice counts twice) and, per target column,
/// the sum of squared differences between output and target over those rows.
struct Result {
    double rowCount = 0.0;
    std::vector<double> sqErr;
};

}  // namespace SymbolicRegression::Utils
