// Working state of one search call: mutations, statistics and the child record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/hillclimb/child_analysis.h"
#include "symbolic_regression/hillclimb/code_mutation.h"
#include "symbolic_regression/hillclimb/const_mutation.h"
#include "symbolic_regression/hillclimb/evaluated_code.h"
#include "symbolic_regression/hillclimb/parent_errors.h"
#include "symbolic_regression/utils/dataset.h"
#include "symbolic_regression/utils/error_calculator.h"
#include "symbolic_regression/utils/random.h"

namespace SymbolicRegression::HillClimb {

/// Everything one search call creates once and reuses in every iteration,
/// so that an iteration allocates nothing.
template <typename T, size_t BATCH, bool FUZZY>
struct SearchState {
    CodeMutation<FUZZY> codeMutation;
    ConstMutation<T, FUZZY> constMutation;
    double variance;                ///< of the first target column: the R² denominator
    std::vector<size_t> miniBatch;  ///< the one batch every iteration screens on
    ChildAnalysis<T> analysis;      ///< of the child between its mutations
    EvaluatedCode<T> child;
    ParentErrors parentErrors;  ///< of the population's programs on mini-batches
    double target;              ///< the R² at which the search ends

    /// Takes one draw, for the mini-batch list; every iteration overwrites the
    /// entry before using it, but the draw belongs to a seeded search's order.
    SearchState(CodeSettings const& settings, uint32_t opCount,
                Utils::AlignedDataset<T, BATCH> const& ds, double stoppingCriteria)
        : codeMutation(settings, opCount),
          variance(Utils::ErrorCalculator<T, BATCH>(ds).mVariance[0]),
          miniBatch(1, static_cast<size_t>(Utils::NextRandom() % ds.mBatchCount)),
          analysis(settings),
          child(settings),
          target(1.0 - stoppingCriteria) {}
};

}  // namespace SymbolicRegression::HillClimb
