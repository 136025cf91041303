// Population variance of every target column, the denominator of R².
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbolic_regression/utils/dataset.h"

namespace SymbolicRegression::Utils {

/// Statistics of the target columns of a data set, computed once at
/// construction and kept in double whatever T is.
template <typename T, size_t BATCH>
class ErrorCalculator {
public:
    uint64_t mOutputCount;
    double mRowCount;
    std::vector<double> mVariance;

    /// Two passes over the first mRowCount values of each column: the mean,
    /// then the mean squared deviation from it (division by n, not n - 1).
    /// Deviations from the mean, unlike the mean of the squares, keep their
    /// precision when the values are large compared with their spread.
    explicit ErrorCalculator(AlignedDataset<T, BATCH> const& data)
        : mOutputCount(data.mY.size()),
          mRowCount(static_cast<double>(data.mRowCount)),
          mVariance(data.mY.size(), 0.0) {
        size_t const rows = data.mRowCount;
        for (size_t j = 0; j < mOutputCount; ++j) {
            T const* y = data.mY[j]->mData;
            double sum = 0.0;
            for (size_t r = 0; r < rows; ++r) {
                sum += static_cast<double>(y[r]);
            }
            double const mean = sum / mRowCount;
            double squares = 0.0;
            for (size_t r = 0; r < rows; ++r) {
                double const d = static_cast<double>(y[r]) - mean;
                squares += d * d;
            }
            mVariance[j] = squares / mRowCount;
        }
    }
};

}  // namespace SymbolicRegression::Utils
