// One hill-climbing search over one instruction set at one precision.
#pragma once

#include <bit>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/analysis_table.h"
#include "symbolic_regression/computer/code_mapping.h"
#include "symbolic_regression/computer/instruction_info.h"
#include "symbolic_regression/computer/machine.h"
#include "symbolic_regression/hillclimb/code_initializer.h"
#include "symbolic_regression/hillclimb/code_storage.h"
#include "symbolic_regression/hillclimb/evaluated_code.h"
#include "symbolic_regression/hillclimb/search_state.h"
#include "symbolic_regression/hillclimb/search_tuning.h"
#include "symbolic_regression/hillclimb/state_image.h"
#include "symbolic_regression/hillclimb/stop_flag.h"
#include "symbolic_regression/utils/dataset.h"
#include "symbolic_regression/utils/error_calculator.h"
#include "symbolic_regression/utils/random.h"
#include "symbolic_regression/utils/result.h"

namespace SymbolicRegression::HillClimb {

/// The search of one thread: a population of random programs improved by
/// tournament selection, mutation and staged acceptance. Every member is
/// public: the application's wrapper reads the machine, the population, the
/// best program and the settings directly.
template <typename T, size_t BATCH, typename TInstructionSet, bool FUZZY>
class Solver {
public:
    using Dataset = Utils::AlignedDataset<T, BATCH>;
    using Record = EvaluatedCode<T>;

    /// Instructions of the set: opcodes are below this.
    static constexpr uint32_t opCount = static_cast<uint32_t>(std::tuple_size_v<TInstructionSet>);

    bool mInitialized = false;  ///< a population and a best program are present
    bool mProgramOnly = false;  ///< restored without population: Fit does not search
    CodeSettings mSettings;
    std::vector<Computer::CodeGen::InstructionInfo> mInstructionInfo;
    Computer::AnalysisTable mAnalysisTable;  ///< arities and penalties of mInstructionInfo
    Computer::Machine<T, BATCH, TInstructionSet> mMachine;
    CodeStorage<T> mStorage;
    Record mBest;
    std::vector<size_t> mTestBatches;  ///< confirms a promising candidate; empty = every batch
    std::vector<size_t> mFullBatches;  ///< last check before a new best; empty = every batch

    /// Builds the machine and a population of zero programs of the given
    /// shape (codeSize 1 to 64, inputCount at least 1). Draws nothing.
    explicit Solver(CodeSettings const& settings)
        : mSettings(settings),
          mInstructionInfo(Computer::CodeGen::MakeInstructionTable<TInstructionSet>()),
          mAnalysisTable(Computer::AnalysisTable::Of(mInstructionInfo)),
          mMachine(settings),
          mStorage(populationSize, settings),
          mBest(settings) {}

    /// Formula text of a program; the copy's mask is rebuilt first, so the
    /// text covers exactly what its last instruction reaches.
    std::string GetExpression(Record record) const {
        std::vector<uint32_t> stack(2 * size_t{mSettings.codeSize});
        record.code.IsConstExpression(stack.data(), mSettings, mInstructionInfo);
        return record.code.Complexity(stack.data(), mSettings, mInstructionInfo, true).expression;
    }

    /// Clears stopAll; then, once in a solver's life, chooses the batch lists
    /// and fills the population and the best program with random programs.
    void Initialize(Dataset const& ds) {
        stopAll.exchange(false, std::memory_order_seq_cst);
        // The data set may be another one than in the last call.
        mMachine.ForgetResults();
        // A data set without rows gives nothing to draw batches from.
        if (mInitialized || ds.mBatchCount == 0) {
            return;
        }
        mBest.r2 = -DBL_MAX;
        mBest.mse = DBL_MAX;
        ChooseBatchLists(ds.mBatchCount);
        FillPopulation(ds);
        mInitialized = true;
    }

    /// Searches until `timeLimit` milliseconds (0: none) have passed since the
    /// call began, another search has set stopAll (seen only with a time
    /// limit), the best R² reaches 1 - stoppingCriteria, or maxIterations.
    /// Calls callback(iteration, r2, mse) after the initialisation
    /// (iteration 0) and after every new best. Returns the best score, or
    /// -1.0 at once for a solver restored without population; a data set
    /// without rows ends the search before its first iteration.
    template <typename TCallback>
    double Fit(Dataset const& ds, TCallback&& callback, uint64_t timeLimit,
               double stoppingCriteria) {
        if (mProgramOnly) {
            return -1.0;
        }
        auto const start = std::chrono::steady_clock::now();
        Initialize(ds);
        callback(uint64_t{0}, mBest.r2, mBest.mse);
        if (ds.mBatchCount == 0 || mStorage.mCodes.empty()) {
            return mBest.Score();
        }

        SearchState<T, BATCH, FUZZY> search(mSettings, opCount, ds, stoppingCriteria);
        for (uint64_t k = 1; k <= maxIterations; ++k) {
            if (timeLimit != 0 && k % clockInterval == 0) {
                auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                if (static_cast<uint64_t>(elapsed.count()) >= timeLimit || stopAll.load()) {
                    break;
                }
            }
            if (Iterate(search, ds, callback, k)) {
                break;
            }
        }
        return mBest.Score();
    }

    /// Iteration k of a search: a tournament of two picks a slot, a random
    /// batch screens three successive mutations of a copy of it, and each
    /// survivor may replace the slot after its test on mTestBatches and its
    /// check on mFullBatches, and the best after both. Returns true when a new
    /// best reached the R² target (stopAll is then set). Fit runs it; it is
    /// public so that a benchmark can run a fixed number of iterations.
    template <typename TCallback>
    bool Iterate(SearchState<T, BATCH, FUZZY>& search, Dataset const& ds, TCallback& callback,
                 uint64_t k) {
        std::vector<Record>& codes = mStorage.mCodes;
        size_t pick = 0;
        double value = DBL_MAX;
        for (int draw = 0; draw < tournamentSize; ++draw) {
            size_t const j =
                static_cast<size_t>(Utils::DrawRemainder(Utils::NextRandom(), codes.size()));
            // A select, not a branch: which pick wins is a coin toss.
            bool const better = codes[j].mse < value;
            pick = better ? j : pick;
            value = better ? codes[j].mse : value;
        }
        search.miniBatch[0] =
            static_cast<size_t>(Utils::DrawRemainder(Utils::NextRandom(), ds.mBatchCount));

        Record& slot = codes[pick];
        Record& child = search.child;
        ChildAnalysis<T>& analysis = search.analysis;
        analysis.Start(child.code, slot.code);
        child.complexity = slot.complexity;  // what rule R stores until one is computed
        // Unchanged, the child is the parent: its mini-batch error is the
        // parent's, measured once per batch while the slot keeps its program.
        size_t const batch = search.miniBatch[0];
        // A mini-batch measure sets only the mse: the screen reads nothing
        // else, and a child is measured on a list before anything takes it.
        if (!search.parentErrors.Find(pick, batch, child.mse)) {
            child.mse = MeanSquaredError(child.code, ds, search.miniBatch);
            search.parentErrors.Store(pick, batch, child.mse);
        }
        double const parentMse = child.mse;

        // The attempts build on each other: the child keeps every change.
        for (int attempt = 0; attempt < mutationAttempts; ++attempt) {
            uint64_t const reshaped = search.codeMutation(child.code, mAnalysisTable.binary);
            analysis.MutateConstant(search.constMutation, child.code, reshaped);
            if (analysis.Constant(child.code, mAnalysisTable)) {
                continue;
            }
            child.mse = MeanSquaredError(child.code, ds, search.miniBatch);
            if (!std::isfinite(child.mse)) {
                continue;
            }
            if (child.mse >= screenTolerance * slot.mse &&
                child.mse >= screenTolerance * parentMse) {
                continue;
            }
            // A program that passed the screen may be kept: it gets its own list.
            analysis.List(child.code, mAnalysisTable);
            Evaluate(child, ds, mTestBatches, search.variance);
            ReplaceSlot(search, pick, child);
            child.complexity = ComplexityFactor(analysis.Complexity(child.code, mAnalysisTable));
            if (!BeatsBest(child)) {
                continue;
            }
            if (mTestBatches.size() < ds.mBatchCount) {
                Evaluate(child, ds, mFullBatches, search.variance);
                ReplaceSlot(search, pick, child);
                if (!BeatsBest(child)) {
                    continue;
                }
            }
            mBest = child;
            callback(k, mBest.r2, mBest.mse);
            if (mBest.r2 >= search.target) {
                stopAll.exchange(true, std::memory_order_seq_cst);
                return true;
            }
        }
        return false;
    }

    /// Bytes GetBinaryModel writes with the same `programOnly`.
    size_t BinarySize(bool programOnly) const {
        size_t size = Image::imageFrameSize + Image::RecordSize(mBest);
        if (!programOnly) {
            for (Record const& record : mStorage.mCodes) {
                size += Image::RecordSize(record);
            }
        }
        return size;
    }

    /// Writes the state image (settings, best program, then the population,
    /// or no population when `programOnly`) at the cursor, which must have
    /// room for BinarySize(programOnly) bytes, and advances the cursor.
    void GetBinaryModel(unsigned char*& cursor, bool programOnly) const {
        Image::Put(cursor, mSettings);
        Image::PutRecord(cursor, mBest);
        uint64_t const count = programOnly ? 0 : mStorage.mCodes.size();
        Image::Put(cursor, count);
        if (!programOnly) {
            for (Record const& record : mStorage.mCodes) {
                Image::PutRecord(cursor, record);
            }
        }
    }

    /// Restores the state from the image in [cursor, end) and advances the
    /// cursor past it. Refuses (false, solver and cursor unchanged) an image
    /// that is cut short, has settings other than this solver's or outside
    /// the program model's limits, or holds a program the machine could not
    /// run or whose expression is too large to analyse. An image without
    /// population makes the solver program-only. Reads nothing at or beyond
    /// `end`.
    bool SetBinaryModel(unsigned char*& cursor, unsigned char const* end) {
        if (cursor == nullptr || end == nullptr || end < cursor) {
            return false;
        }
        Image::Reader reader(cursor, end);
        CodeSettings settings{};
        if (!reader.Get(settings) || settings != mSettings || !RunnableSettings(settings)) {
            return false;
        }
        Record best;
        uint64_t count = 0;
        if (!Image::GetRecord(reader, settings, mInstructionInfo, best) || !reader.Get(count)) {
            return false;
        }
        // Every record has the settings' size: a count the bytes cannot hold
        // is refused before anything is allocated for it.
        if (count > reader.Remaining() / Image::RecordSize<T>(settings)) {
            return false;
        }
        std::vector<Record> population(static_cast<size_t>(count));
        for (Record& record : population) {
            if (!Image::GetRecord(reader, settings, mInstructionInfo, record)) {
                return false;
            }
        }

        // Valid: masks and used-constant lists are rebuilt, not stored.
        std::vector<uint32_t> stack(2 * size_t{settings.codeSize});
        best.code.IsConstExpression(stack.data(), settings, mInstructionInfo);
        for (Record& record : population) {
            record.code.IsConstExpression(stack.data(), settings, mInstructionInfo);
        }
        mBest = std::move(best);
        if (count == 0) {
            mProgramOnly = true;
        } else {
            mStorage.mCodes = std::move(population);
        }
        mInitialized = true;
        cursor += reader.Position() - cursor;
        return true;
    }

    /// Measures the best program again on every batch of `ds`, as a restored
    /// search measures its candidates, so that its mse and R² describe these
    /// data and not those it was stored with. A best program that was never
    /// measured (still the new record's DBL_MAX) stays unmeasured.
    void MeasureBest(Dataset const& ds) {
        if (ds.mBatchCount == 0 || mBest.mse == DBL_MAX) {
            return;
        }
        // These may be other data than the machine last ran on.
        mMachine.ForgetResults();
        double const variance = Utils::ErrorCalculator<T, BATCH>(ds).mVariance[0];
        Evaluate(mBest, ds, std::vector<size_t>{}, variance);
    }

private:
    // What drawing the population reads besides the solver.
    struct PopulationDraw {
        CodeInitializer<T> generate;
        Dataset const& ds;
        double variance;                  // of the first target column: the R² denominator
        std::vector<uint32_t> stack;      // work stack of the program analysis
        std::vector<size_t> screenBatch;  // the one batch every candidate is screened on
    };

    // The test list and the full-check list; both hold every batch of a small data set.
    void ChooseBatchLists(size_t batches) {
        mTestBatches =
            batches <= testBatchCount ? AllBatches(batches) : DrawBatches(testBatchCount, batches);
        mFullBatches = batches * BATCH <= fullCheckRows ? AllBatches(batches)
                                                        : DrawBatches(fullCheckBatchCount, batches);
    }

    // Fills every slot with random programs and offers each complete slot's last
    // candidate as the best. Once a slot's draws found no valid candidate, the
    // remaining slots would fare no better and are not drawn for.
    void FillPopulation(Dataset const& ds) {
        PopulationDraw draw{
            CodeInitializer<T>(&mSettings, opCount, T(initialConstantMin), T(initialConstantMax)),
            ds, Utils::ErrorCalculator<T, BATCH>(ds).mVariance[0],
            std::vector<uint32_t>(2 * size_t{mSettings.codeSize}),
            std::vector<size_t>(1, static_cast<size_t>(Utils::NextRandom() % ds.mBatchCount))};
        bool fruitless = false;
        for (Record& slot : mStorage.mCodes) {
            Record candidate(mSettings);
            uint32_t const found = fruitless ? 0 : FillSlot(slot, candidate, draw);
            if (found == candidatesPerSlot) {
                OfferAsBest(candidate, draw);
            } else if (found == 0) {
                // The last program drawn (the zero program when none was),
                // analysed so that mutations find a reachable instruction,
                // with unmeasured values.
                slot = Record(mSettings);
                slot.code = candidate.code;
                slot.code.IsConstExpression(draw.stack.data(), mSettings, mInstructionInfo);
                fruitless = true;
            }
        }
    }

    // Draws programs into `candidate` until candidatesPerSlot valid ones (not
    // constant, finite error on the screening batch) were seen, or
    // maxDrawsPerSlot programs; the slot takes the valid one with the lowest
    // error. `candidate` keeps the last program drawn. Returns the number of
    // valid candidates seen.
    uint32_t FillSlot(Record& slot, Record& candidate, PopulationDraw& draw) {
        uint32_t found = 0;
        for (uint32_t draws = 0; found < candidatesPerSlot && draws < maxDrawsPerSlot; ++draws) {
            draw.generate(candidate.code);
            if (candidate.code.IsConstExpression(draw.stack.data(), mSettings, mAnalysisTable)) {
                continue;
            }
            Evaluate(candidate, draw.ds, draw.screenBatch, draw.variance);
            if (!std::isfinite(candidate.mse)) {
                continue;
            }
            if (found == 0 || candidate.mse < slot.mse) {
                slot = candidate;
            }
            ++found;
        }
        return found;
    }

    // A slot's last valid candidate, not necessarily the slot's program,
    // becomes the best when it beats it on the test batches and, where those
    // are fewer, on the full-check batches too.
    void OfferAsBest(Record& candidate, PopulationDraw& draw) {
        Evaluate(candidate, draw.ds, mTestBatches, draw.variance);
        candidate.complexity = ComplexityFactor(
            candidate.code.Complexity(draw.stack.data(), mSettings, mAnalysisTable));
        if (!BeatsBest(candidate)) {
            return;
        }
        if (mTestBatches.size() < mFullBatches.size()) {
            Evaluate(candidate, draw.ds, mFullBatches, draw.variance);
            if (!BeatsBest(candidate)) {
                return;
            }
        }
        mBest = candidate;
    }

    static std::vector<size_t> AllBatches(size_t batches) {
        std::vector<size_t> list(batches);
        std::iota(list.begin(), list.end(), size_t{0});
        return list;
    }

    // Drawn in list order; an index may repeat and a batch may be missing.
    static std::vector<size_t> DrawBatches(size_t count, size_t batches) {
        std::vector<size_t> list(count);
        for (size_t& b : list) {
            b = static_cast<size_t>(Utils::NextRandom() % batches);
        }
        return list;
    }

    // mse over the listed batches (empty: every batch) and R² against the
    // variance of the whole first target column.
    void Evaluate(Record& record, Dataset const& ds, std::vector<size_t> const& batches,
                  double variance) {
        record.mse = MeanSquaredError(record.code, ds, batches);
        record.r2 = 1.0 - record.mse / variance;
    }

    // The mse alone.
    double MeanSquaredError(Computer::Code<T> const& code, Dataset const& ds,
                            std::vector<size_t> const& batches) {
        Utils::Result const& result = mMachine.ComputeSqErrReusing(ds, code, batches, true);
        double sum = 0.0;
        for (double sqErr : result.sqErr) {
            sum += sqErr;
        }
        double const count = static_cast<double>(result.sqErr.size()) * result.rowCount;
        // One whole batch, the usual case: dividing by a power of two is
        // multiplying by its exact reciprocal, without waiting for a division.
        if constexpr (std::has_single_bit(BATCH)) {
            if (count == static_cast<double>(BATCH)) {
                return sum * (1.0 / static_cast<double>(BATCH));
            }
        }
        return sum / count;
    }

    // A candidate beats the best when the best's error is not finite, or
    // when its own is finite and its score strictly lower.
    bool BeatsBest(Record const& candidate) const noexcept {
        return !std::isfinite(mBest.mse) ||
               (std::isfinite(candidate.mse) && mBest.Score() > candidate.Score());
    }

    // Slot `pick` takes the child when the slot's error is not finite, or
    // when the child's is finite and at most driftTolerance times the slot's.
    // The only way a search puts a program into a slot: the mini-batch errors
    // remembered for the slot's old program are forgotten with it.
    void ReplaceSlot(SearchState<T, BATCH, FUZZY>& search, size_t pick, Record const& child) {
        Record& slot = mStorage.mCodes[pick];
        if (!std::isfinite(slot.mse) ||
            (std::isfinite(child.mse) && child.mse <= driftTolerance * slot.mse)) {
            slot = child;
            search.parentErrors.Forget(pick);
        }
    }
};

}  // namespace SymbolicRegression::HillClimb
