// Data sets, solver variants and helpers shared by the search tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/instruction_sets.h"
#include "symbolic_regression/hillclimb/evaluated_code.h"
#include "symbolic_regression/hillclimb/search_state.h"
#include "symbolic_regression/hillclimb/solver.h"
#include "symbolic_regression/utils/dataset.h"
#include "symbolic_regression/utils/error_calculator.h"
#include "symbolic_regression/utils/random.h"

namespace SearchFixtures {

using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::FuzzyDoubleSet;
using SymbolicRegression::Computer::FuzzySet;
using SymbolicRegression::Computer::MathSet;
using SymbolicRegression::Computer::SimpleSet;
using SymbolicRegression::HillClimb::Solver;
using SymbolicRegression::Utils::XorshiftStep;

template <typename T>
using Dataset = SymbolicRegression::Utils::AlignedDataset<T>;

/// The settings of a run over three feature columns.
inline constexpr CodeSettings runSettings = SymbolicRegression::RunSettings(3);

/// The six solver variants.
using FloatSimple = Solver<float, 64, SimpleSet, false>;
using DoubleSimple = Solver<double, 64, SimpleSet, false>;
using FloatMath = Solver<float, 64, MathSet, false>;
using DoubleMath = Solver<double, 64, MathSet, false>;
using FloatFuzzy = Solver<float, 64, FuzzySet, true>;
using DoubleFuzzy = Solver<double, 64, FuzzyDoubleSet, true>;

/// Value type and fuzzy flag of a solver variant.
template <typename TSolver>
struct Variant;
template <typename T, size_t BATCH, typename TInstructionSet, bool FUZZY>
struct Variant<Solver<T, BATCH, TInstructionSet, FUZZY>> {
    using Value = T;
    static constexpr bool fuzzy = FUZZY;
};

/// Inputs in (0, 1] from a fixed local sequence and the target
/// x1 * x2 + x3 (inside [0, 1] for the fuzzy sets too), plus a small
/// deterministic ripple so that no program fits exactly and every search
/// keeps finding better programs for a while.
template <typename T>
std::unique_ptr<Dataset<T>> MakeData(size_t rows, CodeSettings const& settings = runSettings) {
    auto ds = std::make_unique<Dataset<T>>(rows, settings);
    uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (size_t r = 0; r < rows; ++r) {
        std::vector<double> v(settings.inputCount);
        for (double& value : v) {
            x = XorshiftStep(x);
            value = static_cast<double>(x >> 11) * 0x1p-53;
        }
        for (uint32_t i = 0; i < settings.inputCount; ++i) {
            ds->SetX(i, r, static_cast<T>(v[i]));
        }
        double y = v[0] * (v.size() > 1 ? v[1] : 1.0) + (v.size() > 2 ? v[2] : 0.0);
        y = 0.5 * y + 0.01 * std::sin(37.0 * static_cast<double>(r));
        for (uint32_t j = 0; j < settings.outputCount; ++j) {
            ds->SetY(j, r, static_cast<T>(y));
        }
    }
    return ds;
}

/// mse and r2 of a record on a batch list, formed as the search forms them.
template <typename TSolver, typename T>
void Evaluate(TSolver& solver, Dataset<T> const& ds, SymbolicRegression::EvaluatedCode<T>& record,
              std::vector<size_t> const& batches) {
    auto const result = solver.mMachine.ComputeSqErr(ds, record.code, batches, true);
    double const variance = SymbolicRegression::Utils::ErrorCalculator<T, 64>(ds).mVariance[0];
    record.mse = result.sqErr[0] / result.rowCount;
    record.r2 = 1.0 - record.mse / variance;
}

/// Runs iterations 1 to `count` of a search on an initialised solver,
/// without time checks; returns the iteration that reached the target, or 0.
template <typename TSolver, typename T, typename TCallback>
uint64_t Iterations(TSolver& solver, Dataset<T> const& ds, uint64_t count, TCallback&& callback,
                    double stoppingCriteria = -1.0) {
    SymbolicRegression::HillClimb::SearchState<T, 64, Variant<TSolver>::fuzzy> search(
        solver.mSettings, TSolver::opCount, ds, stoppingCriteria);
    for (uint64_t k = 1; k <= count; ++k) {
        if (solver.Iterate(search, ds, callback, k)) {
            return k;
        }
    }
    return 0;
}

template <typename TSolver, typename T>
uint64_t Iterations(TSolver& solver, Dataset<T> const& ds, uint64_t count) {
    return Iterations(solver, ds, count, [](uint64_t, double, double) {});
}

/// The state image of a solver.
template <typename TSolver>
std::vector<unsigned char> ImageOf(TSolver const& solver, bool programOnly) {
    std::vector<unsigned char> bytes(solver.BinarySize(programOnly));
    unsigned char* cursor = bytes.data();
    solver.GetBinaryModel(cursor, programOnly);
    return bytes;
}

}  // namespace SearchFixtures
