// Search iterations per second: each solver variant alone, and 1 to 8 solvers
// on their own threads over one shared data set.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/instruction_sets.h"
#include "symbolic_regression/hillclimb/search_state.h"
#include "symbolic_regression/hillclimb/solver.h"
#include "symbolic_regression/utils/dataset.h"
#include "symbolic_regression/utils/float_mode.h"
#include "symbolic_regression/utils/random.h"

namespace {

using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::FuzzyDoubleSet;
using SymbolicRegression::Computer::FuzzySet;
using SymbolicRegression::Computer::MathSet;
using SymbolicRegression::Computer::SimpleSet;
using SymbolicRegression::HillClimb::SearchState;
using SymbolicRegression::HillClimb::Solver;
namespace Utils = SymbolicRegression::Utils;

constexpr CodeSettings settings = SymbolicRegression::RunSettings(3);
constexpr size_t rows = 1000;
/// Search iterations per timed run; every benchmark makes 10 runs, each
/// going on from where the previous one ended, so the work is fixed.
constexpr uint64_t iterations = 20'000;
/// No R² target: 1 - (-1) = 2 is never reached.
constexpr double noTarget = -1.0;

template <typename TSolver>
struct Variant;
template <typename T, size_t BATCH, typename TInstructionSet, bool FUZZY>
struct Variant<Solver<T, BATCH, TInstructionSet, FUZZY>> {
    using Value = T;
    static constexpr bool fuzzy = FUZZY;
};

/// Inputs in (0, 1] from a fixed xorshift sequence and the target
/// 0.5 * (x1 * x2 + x3), inside [0, 1] for the fuzzy sets too.
template <typename T>
std::unique_ptr<Utils::AlignedDataset<T>> MakeData() {
    auto ds = std::make_unique<Utils::AlignedDataset<T>>(rows, settings);
    uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (size_t r = 0; r < rows; ++r) {
        double v[3];
        for (size_t i = 0; i < 3; ++i) {
            x = Utils::XorshiftStep(x);
            v[i] = static_cast<double>(x >> 11) * 0x1p-53;
            ds->SetX(i, r, static_cast<T>(v[i]));
        }
        ds->SetY(0, r, static_cast<T>(0.5 * (v[0] * v[1] + v[2])));
    }
    return ds;
}

/// One seeded solver, initialised outside the timing, and its working state:
/// Fit's own iteration, run a fixed number of times. As in the tool, the
/// solver may be made on one thread and run on another; the working state is
/// made by the thread that runs the first iterations, as Fit makes it.
template <typename TSolver>
class Search {
public:
    using T = typename Variant<TSolver>::Value;

    Search(Utils::AlignedDataset<T> const& ds, uint64_t seed) : mData(ds), mSolver(settings) {
        Utils::randomState = seed;
        mSolver.Initialize(ds);
        mRandom = Utils::randomState;
    }

    bool Ready() const { return mSolver.mBest.mse < DBL_MAX; }

    /// Runs the next `count` iterations on the calling thread's generator.
    void Run(uint64_t count) {
        Utils::randomState = mRandom;
        if (!mState) {
            mState.emplace(mSolver.mSettings, TSolver::opCount, mData, noTarget);
        }
        auto callback = [](uint64_t, double, double) {};
        for (uint64_t i = 0; i < count; ++i) {
            mSolver.Iterate(*mState, mData, callback, ++mIteration);
        }
        mRandom = Utils::randomState;
    }

private:
    Utils::AlignedDataset<T> const& mData;
    TSolver mSolver;
    std::optional<SearchState<T, 64, Variant<TSolver>::fuzzy>> mState;
    uint64_t mRandom = 0;
    uint64_t mIteration = 0;
};

/// The tool runs with flush-to-zero and denormals-are-zero (set for every
/// thread): so does the search here, or subnormal values would take a slow
/// path the tool never takes, and the search would find other programs.
using Utils::SetFlushToZero;

template <typename TSolver>
void BM_Search(benchmark::State& state) {
    SetFlushToZero();
    auto const ds = MakeData<typename Variant<TSolver>::Value>();
    Search<TSolver> search(*ds, Utils::ThreadRandomState(1, 0));
    if (!search.Ready()) {
        state.SkipWithError("the initialisation found no best program");
        return;
    }
    for (auto _ : state) {
        search.Run(iterations);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * iterations));
}

using FloatSimple = Solver<float, 64, SimpleSet, false>;
using DoubleSimple = Solver<double, 64, SimpleSet, false>;
using FloatMath = Solver<float, 64, MathSet, false>;
using DoubleMath = Solver<double, 64, MathSet, false>;
using FloatFuzzy = Solver<float, 64, FuzzySet, true>;
using DoubleFuzzy = Solver<double, 64, FuzzyDoubleSet, true>;

BENCHMARK_TEMPLATE(BM_Search, FloatSimple)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Search, DoubleSimple)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Search, FloatMath)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Search, DoubleMath)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Search, FloatFuzzy)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Search, DoubleFuzzy)->Iterations(10)->Unit(benchmark::kMillisecond);

/// `threads` float math solvers (the default run's variant), each on its own
/// thread over the one data set until a common deadline, as a run with a
/// time limit does. All start from the same seed, so every thread does the
/// same work and the ratio to one thread measures the engine's scaling
/// rather than how costly the programs of differently seeded searches are.
/// Items are the iterations of all threads.
void BM_SearchThreads(benchmark::State& state) {
    SetFlushToZero();
    auto const threads = static_cast<size_t>(state.range(0));
    auto const ds = MakeData<float>();
    std::vector<std::unique_ptr<Search<FloatMath>>> searches;
    for (size_t t = 0; t < threads; ++t) {
        searches.push_back(
            std::make_unique<Search<FloatMath>>(*ds, Utils::ThreadRandomState(1, 0)));
        if (!searches.back()->Ready()) {
            state.SkipWithError("the initialisation found no best program");
            return;
        }
    }
    std::vector<uint64_t> done(threads, 0);
    for (auto _ : state) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        std::vector<std::thread> running;
        for (size_t t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                SetFlushToZero();
                // The clock is read every 100 iterations, as Fit reads it.
                while (std::chrono::steady_clock::now() < deadline) {
                    searches[t]->Run(100);
                    done[t] += 100;
                }
            });
        }
        for (std::thread& thread : running) {
            thread.join();
        }
    }
    uint64_t total = 0;
    for (uint64_t count : done) {
        total += count;
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
}

BENCHMARK(BM_SearchThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
