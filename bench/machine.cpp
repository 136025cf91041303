// Rows x instructions per second of the register machine against a naive row-at-a-time interpreter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/instruction_sets.h"
#include "symbolic_regression/computer/machine.h"
#include "symbolic_regression/utils/float_mode.h"
#include "tests/support/row_interpreter.h"
#include "tests/support/xorshift.h"

namespace {

using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::Code;
using SymbolicRegression::Computer::Instruction;
namespace SR = SymbolicRegression::Computer;

template <typename T>
using Dataset = SymbolicRegression::Utils::AlignedDataset<T>;

// One shape shared by every data set, program, machine and interpreter below, so their register
// counts, program length and row layout agree.
constexpr CodeSettings settings = SymbolicRegression::RunSettings(3);

// Instruction groups: the set the machine runs and the opcodes drawn from it.
struct Basic {
    // Opcodes are drawn as first + Below(count), so this group uses opcodes 0 to 5 of SimpleSet,
    // with data and constants drawn by Uniform(-2, 2).
    template <typename T>
    using Set = SR::SimpleSet;
    static constexpr uint32_t first = 0, count = 6;
    static constexpr double lo = -2, hi = 2;
};
struct Fuzzy {
    // The set depends on T: FuzzySet for float, FuzzyDoubleSet for double; data and constants come
    // from Uniform(0, 1).
    template <typename T>
    using Set = std::conditional_t<std::is_same_v<T, float>, SR::FuzzySet, SR::FuzzyDoubleSet>;
    static constexpr uint32_t first = 0, count = 8;
    static constexpr double lo = 0, hi = 1;
};
struct Advanced {
    template <typename T>
    using Set = SR::MathSet;
    // Opcodes start at 6, so with Below(9) in [0, 9) they run from 6 to 14 of MathSet.
    static constexpr uint32_t first = 6, count = 9;
    static constexpr double lo = -2, hi = 2;
};

/// Sum of the squared errors of the interpreter's outputs against the first target column.
template <typename T, typename TSet>
double NaiveSqErr(TestSupport::RowInterpreter<T, TSet>& naive, Dataset<T> const& data) {
    double sum = 0;
    T const* y = data.DataY(0);
    // Only the mRowCount real rows are summed; each squared difference is widened to double before
    // it is added.
    for (size_t r = 0; r < data.mRowCount; ++r) {
        T const d = naive.Row(data, r) - y[r];
        sum += static_cast<double>(d * d);
    }
    return sum;
}

/// The data and a program of the group whose instructions all reach the
/// output (instruction k reads instruction k - 1) and whose output is finite
/// on every row.
template <typename T, typename TGroup>
struct Workload {
    using Set = typename TGroup::template Set<T>;
    Dataset<T> data;
    Code<T> code{settings};

    // Every slot of every 64-wide batch is filled, including those past the last real row, so the
    // machine's batches never read unset values.
    explicit Workload(size_t rows) : data(rows, settings) {
        // A fixed seed gives both contenders the same data and program on every run.
        TestSupport::Xorshift rng{0x2545f4914f6cdd1dull};
        for (size_t r = 0; r < data.mBatchCount * 64; ++r) {
            for (auto const& column : data.mX) {
                column->mData[r] = static_cast<T>(rng.Uniform(TGroup::lo, TGroup::hi));
            }
            data.mY[0]->mData[r] = static_cast<T>(rng.Uniform(TGroup::lo, TGroup::hi));
        }
        // Instruction k writes register first + k. With 3 inputs and 2 constants, first is 5, so
        // instruction 2 reads a = 6 (instruction 1's result) and draws b from registers 0 to 6.
        uint32_t const first = settings.inputCount + settings.constCount;
        // If every attempt gives a non-finite row, the program of the last attempt is kept.
        for (int attempt = 0; attempt < 100000; ++attempt) {
            for (T& c : code.mConstants) {
                c = static_cast<T>(rng.Uniform(TGroup::lo, TGroup::hi));
            }
            for (uint32_t k = 0; k < settings.codeSize; ++k) {
                Instruction& ins = code.mInstructions[k];
                ins.a = k == 0 ? rng.Below(settings.inputCount) : first + k - 1;
                ins.b = rng.Below(first + k);
                ins.opcode = TGroup::first + rng.Below(TGroup::count);
            }
            code.mMask = ~0ull;
            TestSupport::RowInterpreter<T, Set> naive(code, settings);
            bool finite = true;
            // Only the first 1000 rows are checked, so at 100000 rows later rows can still be
            // non-finite; Check measures that as finiteShare.
            for (size_t r = 0; r < std::min<size_t>(rows, 1000) && finite; ++r) {
                finite = std::isfinite(naive.Row(data, r));
            }
            if (finite) {
                return;
            }
        }
    }

    /// Share of rows whose output is finite, set by Check.
    double finiteShare = 0;

    /// Empty when the machine's outputs equal the interpreter's on every row.
    std::string Check() {
        // The batch width 64 matches the 64 slots per batch that the data set holds.
        SR::Machine<T, 64, Set> machine(settings);
        Dataset<T> out(data.mRowCount, settings);
        for (size_t x = 0; x < settings.inputCount; ++x) {
            // Only the inputs are copied, padding slots included; Predict writes the outputs into
            // target column 0 of this copy, where the loop below reads them.
            std::memcpy(out.mX[x]->mData, data.mX[x]->mData, data.mBatchCount * 64 * sizeof(T));
        }
        machine.Predict(out, code);
        TestSupport::RowInterpreter<T, Set> naive(code, settings);
        for (size_t r = 0; r < data.mRowCount; ++r) {
            T const want = naive.Row(data, r);
            T const got = out.DataY(0)[r];
            // The values are compared bit for bit, so +0 and -0 count as a mismatch, while any two
            // NaNs match whatever their payload.
            if (std::memcmp(&want, &got, sizeof(T)) != 0 &&
                !(std::isnan(want) && std::isnan(got))) {
                return "machine and interpreter differ in row " + std::to_string(r);
            }
            // Each finite row adds 1 / rows, so one call leaves a share in [0, 1]; the field is
            // never reset, so a second call would add to the first call's share.
            finiteShare += std::isfinite(got) ? 1.0 / static_cast<double>(data.mRowCount) : 0.0;
        }
        return {};
    }
};

// The product runs with flush-to-zero and denormals-are-zero; so do both contenders.
using SymbolicRegression::Utils::SetFlushToZero;

template <typename T, typename TGroup>
void BM_Machine(benchmark::State& state) {
    // This is set before the workload is built, so the program search and Check run in the same
    // float mode as the timed loop.
    SetFlushToZero();
    Workload<T, TGroup> work(static_cast<size_t>(state.range(0)));
    // Any mismatch stops the benchmark before timing, with the row in the message.
    if (std::string const error = work.Check(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["finite"] = work.finiteShare;
    SR::Machine<T, 64, typename Workload<T, TGroup>::Set> machine(settings);
    std::vector<size_t> const all;
    for (auto _ : state) {
        auto result = machine.ComputeSqErr(work.data, work.code, all, true);
        benchmark::DoNotOptimize(result);
    }
    // The items are iterations × rows × instructions: 10 iterations at 1000 rows with a
    // 32-instruction program count as 320000.
    state.SetItemsProcessed(state.iterations() * state.range(0) * settings.codeSize);
}

template <typename T, typename TGroup>
void BM_Naive(benchmark::State& state) {
    SetFlushToZero();
    Workload<T, TGroup> work(static_cast<size_t>(state.range(0)));
    // The interpreter is built once, outside the loop, so only its row-by-row evaluation is timed;
    // this contender runs no Check.
    TestSupport::RowInterpreter<T, typename Workload<T, TGroup>::Set> naive(work.code, settings);
    for (auto _ : state) {
        double sum = NaiveSqErr(naive, work.data);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * settings.codeSize);
}

// Registers the machine and the naive interpreter for one value type and group, each at 1000 and
// 100000 rows.
#define PEXIL_MACHINE_BENCH(T, G)                                                                \
    BENCHMARK_TEMPLATE(BM_Machine, T, G)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond); \
    BENCHMARK_TEMPLATE(BM_Naive, T, G)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)

// Three groups in float and three in double give 12 benchmarks, each run at two row counts.
PEXIL_MACHINE_BENCH(float, Basic);
PEXIL_MACHINE_BENCH(float, Fuzzy);
PEXIL_MACHINE_BENCH(float, Advanced);
PEXIL_MACHINE_BENCH(double, Basic);
PEXIL_MACHINE_BENCH(double, Fuzzy);
PEXIL_MACHINE_BENCH(double, Advanced);

}  // namespace

BENCHMARK_MAIN();
