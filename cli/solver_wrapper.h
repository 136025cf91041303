// SolverWrapper: the solver interface implemented over one variant of the search.
#pragma once

#include <cstddef>
#include <type_traits>

#include "config.h"
#include "solver_interface.h"
#include "symbolic_regression/utils/dataset.h"

namespace pexil {

/// ISolver over TSolver, whose value type DATA_TYPE names (f32 float, f64 double).
template <typename TSolver, EDataType DATA_TYPE>
class SolverWrapper : public ISolver, TSolver {
public:
    using T = std::conditional_t<DATA_TYPE == EDataType::f64, double, float>;
    using OwnDataset = SymbolicRegression::Utils::AlignedDataset<T>;
    using OtherDataset = SymbolicRegression::Utils::AlignedDataset<
        std::conditional_t<DATA_TYPE == EDataType::f64, float, double>>;
    static_assert(std::is_same_v<OwnDataset, typename TSolver::Dataset>,
                  "DATA_TYPE must name the solver's value type");

    explicit SolverWrapper(SymbolicRegression::CodeSettings const& settings) : TSolver(settings) {}

    void Fit(OwnDataset const& dataset, unsigned long timeLimit, double stoppingCriteria) override {
        TSolver::Fit(dataset, test_callback, timeLimit, stoppingCriteria);
    }
    void Fit(OtherDataset const&, unsigned long, double) override {}

    /// Runs every instruction of the best program on every batch and copies its output
    /// into the target column. A data set lacking a column the program needs is left as it is.
    void Predict(OwnDataset& dataset) override {
        this->mMachine.Predict(dataset, this->mBest.code);
    }
    void Predict(OtherDataset&) override {}

    double Score() const override { return this->mBest.mse * this->mBest.complexity; }

    void GetBinaryModel(unsigned char*& cursor, bool programOnly) const override {
        TSolver::GetBinaryModel(cursor, programOnly);
    }

    bool SetBinaryModel(unsigned char*& cursor, unsigned char const* end) override {
        return TSolver::SetBinaryModel(cursor, end);
    }

    size_t BinarySize(bool programOnly) const override { return TSolver::BinarySize(programOnly); }

    BestInfo GetBestInfo() const override {
        return BestInfo{Score(), this->mBest.mse, this->mBest.r2, this->GetExpression(this->mBest)};
    }

    void MeasureBest(OwnDataset const& dataset) override { TSolver::MeasureBest(dataset); }
    void MeasureBest(OtherDataset const&) override {}

    /// Progress callback of the search; the run reports only the final result.
    static void test_callback(unsigned long, double, double) noexcept {}
};

}  // namespace pexil
