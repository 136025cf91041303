// The interface through which the application drives a search: ISolver and BestInfo.
#pragma once

#include <cstddef>
#include <string>

#include "symbolic_regression/utils/dataset.h"

namespace pexil {

/// The best program of a search as the run reports it.
struct BestInfo {
    double score;  ///< mse x complexity; lower is better
    double mse;
    double r2;
    std::string eq;  ///< formula text
};

/// One search task of any instruction set and precision. A solver ignores the Fit and
/// Predict calls of the other precision.
class ISolver {
public:
    virtual ~ISolver() {}

    /// Runs one whole search on the calling thread; returns when it ends.
    virtual void Fit(SymbolicRegression::Utils::AlignedDataset<float> const& dataset,
                     unsigned long timeLimit, double stoppingCriteria) = 0;
    virtual void Fit(SymbolicRegression::Utils::AlignedDataset<double> const& dataset,
                     unsigned long timeLimit, double stoppingCriteria) = 0;

    /// Writes the best program's output for every row into the target column.
    virtual void Predict(SymbolicRegression::Utils::AlignedDataset<float>& dataset) = 0;
    virtual void Predict(SymbolicRegression::Utils::AlignedDataset<double>& dataset) = 0;

    /// Score of the best program; DBL_MAX while there is none.
    virtual double Score() const = 0;

    /// Writes the state image at the cursor (room for BinarySize(programOnly) bytes) and
    /// advances it.
    virtual void GetBinaryModel(unsigned char*& cursor, bool programOnly) const = 0;

    /// Restores the state from the image in [cursor, end) and advances the cursor past it.
    /// False, with nothing changed, for an image that is cut short or outside the limits.
    virtual bool SetBinaryModel(unsigned char*& cursor, unsigned char const* end) = 0;

    /// Bytes GetBinaryModel writes with the same flag.
    virtual size_t BinarySize(bool programOnly) const = 0;

    virtual BestInfo GetBestInfo() const = 0;

    /// Measures the best program again on every batch of the data set, so that a search
    /// restored from a file reports and competes with its error on this run's data.
    virtual void MeasureBest(SymbolicRegression::Utils::AlignedDataset<float> const& dataset) = 0;
    virtual void MeasureBest(SymbolicRegression::Utils::AlignedDataset<double> const& dataset) = 0;
};

}  // namespace pexil
