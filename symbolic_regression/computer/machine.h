// The register machine: evaluates a program over batches of a data set and sums its squared errors.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/computer/column_function_cache.h"
#include "symbolic_regression/computer/kernels.h"
#include "symbolic_regression/computer/memory.h"
#include "symbolic_regression/computer/processor.h"
#include "symbolic_regression/computer/result_history.h"
#include "symbolic_regression/utils/batch_vector.h"
#include "symbolic_regression/utils/dataset.h"
#include "symbolic_regression/utils/result.h"

namespace SymbolicRegression::Computer {

/// Owns the registers, the interpreter and the constant batches of one solver.
/// One run of a program: SetConstants, then per batch mProcessor.Execute on
/// mMemory followed by GetSqErr or GetY for that batch. ComputeSqErr and
/// Predict are those steps over many batches; ComputeSqErrReusing, the
/// search's evaluation, gives ComputeSqErr's sums while skipping work whose
/// result is still in place. The outputs are the last outputCount instructions.
template <typename T, size_t BATCH, typename TInstructionSet>
class Machine {
public:
    using Dataset = Utils::AlignedDataset<T, BATCH>;

    CodeSettings mSettings;
    Memory<T, BATCH> mMemory;
    Processor<T, TInstructionSet, BATCH> mProcessor;
    Utils::BatchVector<T, BATCH, Utils::batchAlignment> mConstantBatches;

    explicit Machine(CodeSettings const& settings)
        : mSettings(settings),
          mMemory(settings),
          mProcessor(settings),
          // At least one batch, even without constants: then no fill the
          // compiler cannot rule out writes into an empty block.
          mConstantBatches(std::max<size_t>(settings.constCount, 1) * BATCH),
          mLoadedConstants(settings.constCount),
          mListResults(static_cast<size_t>(settings.codeSize) * BATCH),
          mColumnFunctions(Table::anyCostly) {
        for (uint32_t j = 0; j < settings.constCount; ++j) {
            mMemory.mRegisters[settings.inputCount + j] = mConstantBatches.GetBatch(j);
        }
        mOperands.assign(mMemory.mRegisters.begin(), mMemory.mRegisters.end());
        mListOperands = mOperands;
        for (uint32_t k = 0; k < settings.codeSize; ++k) {
            mListOperands[settings.inputCount + settings.constCount + k] = mListResults.GetBatch(k);
        }
        mResult.sqErr.reserve(settings.outputCount);
    }

    /// Writes constant j of the program into all lanes of constant batch j.
    /// Batches beyond the program's constants keep their contents. A batch
    /// that already holds the constant, bit for bit, is not written again.
    void SetConstants(Code<T> const& code) {
        assert(code.mConstants.size() <= mSettings.constCount);
        size_t const count =
            std::min(code.mConstants.size(), static_cast<size_t>(mSettings.constCount));
        T const* constants = code.mConstants.data();
        T* const loaded = mLoadedConstants.data();
        size_t const known = std::min(count, mLoadedCount);
        // Usually most of them are loaded already: the evaluations of one
        // iteration share most constants. Which ones differ is found 64 at a
        // time, without a branch per constant.
        for (size_t base = 0; base < count; base += 64) {
            size_t const n = std::min<size_t>(count - base, 64);
            size_t const loadedHere = known > base ? std::min(known - base, n) : 0;
            uint64_t stale = Kernels::DifferentBits(loaded + base, constants + base, loadedHere) |
                             (Detail::LowBits(n) & ~Detail::LowBits(loadedHere));
            for (; stale != 0; stale &= stale - 1) {
                LoadConstant(base + static_cast<size_t>(std::countr_zero(stale)), constants);
            }
        }
        mLoadedCount = std::max(mLoadedCount, count);
    }

    /// Adds the rows of batch b to result.rowCount and, per output, the sum
    /// of its squared errors to result.sqErr. In float the batch sum is
    /// rounded to float before it joins the double total.
    void GetSqErr(size_t b, Dataset const& data, Utils::Result& result) const {
        SumSqErr(b, data, result, mMemory.mRegisters.data());
    }

    /// Evaluates the program on the listed batches in list order, or on every
    /// batch in ascending order when the list is empty: Processor::Execute and
    /// GetSqErr per batch, reusing nothing.
    Utils::Result ComputeSqErr(Dataset const& data, Code<T> const& code,
                               std::vector<size_t> const& batches, bool onlyUsed) {
        Utils::Result result{0.0, std::vector<double>(data.mY.size(), 0.0)};
        SetConstants(code);
        ForEachBatch(data, batches, [&](size_t b) {
            mProcessor.Execute(code, data, mMemory, b, onlyUsed);
            GetSqErr(b, data, result);
        });
        return result;
    }

    /// ComputeSqErr's sums into the machine's own result, without allocating.
    /// A function instruction is not run again where its result batch still
    /// holds the same run's value (see ResultHistory) or its value on a feature
    /// column is kept (see ColumnFunctionCache). The data set's values must not
    /// have changed since ForgetResults was last called. The result stays
    /// valid until the next evaluation.
    Utils::Result const& ComputeSqErrReusing(Dataset const& data, Code<T> const& code,
                                             std::vector<size_t> const& batches, bool onlyUsed) {
        mResult.rowCount = 0.0;
        if (mResult.sqErr.size() != data.mY.size()) {
            mResult.sqErr.resize(data.mY.size());
        }
        // One target column in every run of the tool.
        if (mResult.sqErr.size() == 1) {
            mResult.sqErr[0] = 0.0;
        } else {
            std::fill(mResult.sqErr.begin(), mResult.sqErr.end(), 0.0);
        }
        SetConstants(code);
        // A list of batches runs in result batches of its own, so that it
        // leaves the results of the last one-batch evaluation in place for
        // the next.
        if ((batches.empty() ? data.mBatchCount : batches.size()) > 1) {
            EvaluateBatches<Mode::List>(data, code, batches, onlyUsed);
        } else {
            EvaluateBatches<Mode::Reusing>(data, code, batches, onlyUsed);
        }
        return mResult;
    }

    /// Takes no result batch as known: call it when a data set's values may
    /// have changed, before ComputeSqErrReusing runs on it.
    void ForgetResults() {
        mMemory.mHistory.Forget();
        mColumnFunctions.Forget();
    }

    /// Copies the outputs of the rows of batch b into the target columns;
    /// lanes past the last row of the data set are left as they are.
    void GetY(Dataset& data, size_t b) const {
        size_t const rows = RowsOf(data, b);
        uint32_t const first = FirstOutputRegister();
        for (uint32_t j = 0; j < mSettings.outputCount; ++j) {
            T const* output = mMemory.mRegisters[first + j];
            std::copy(output, output + rows, data.BatchY(j, b));
        }
    }

    /// Writes the program's output for every row into the target columns:
    /// every instruction runs on every batch, whatever the mask. A data set
    /// with fewer feature or target columns than the settings name is left as
    /// it is.
    void Predict(Dataset& data, Code<T> const& code) {
        if (data.mX.size() < mSettings.inputCount || data.mY.size() < mSettings.outputCount) {
            return;
        }
        SetConstants(code);
        for (size_t b = 0; b < data.mBatchCount; ++b) {
            mProcessor.Execute(code, data, mMemory, b, false);
            GetY(data, b);
        }
    }

private:
    using Table = Detail::KernelTable<T, BATCH, TInstructionSet>;

    std::vector<T> mLoadedConstants;  ///< what constant batch j holds, for j < mLoadedCount
    size_t mLoadedCount = 0;          ///< SetConstants always loads a prefix of the batches
    Utils::Result mResult;            ///< the sums of the last ComputeSqErrReusing
    /// Result batches of evaluations on more than one batch.
    Utils::BatchVector<T, BATCH, Utils::batchAlignment> mListResults;
    /// What RunBatch reads operands through: feature columns of the batch
    /// being run, then mMemory's (or the list's) constant and result batches.
    std::vector<T const*> mOperands;
    std::vector<T const*> mListOperands;
    /// Function values of feature columns, for the reusing evaluations.
    ColumnFunctionCache<T, BATCH> mColumnFunctions;

    /// Writes constant j of `constants` into constant batch j.
    void LoadConstant(size_t j, T const* constants) {
        Kernels::Fill<T, BATCH>(mConstantBatches.GetBatch(j), constants[j]);
        mLoadedConstants[j] = constants[j];
        if constexpr (Table::anyCostly) {
            mMemory.mHistory.Changed(mSettings.inputCount + j);
        }
    }

    /// Where ComputeSqErrReusing runs.
    enum class Mode {
        Reusing,  ///< mMemory's result batches, skipping function runs whose result is still there
        List,     ///< the list's result batches, nothing recorded
    };

    /// Calls f(b) for the listed batches, or for every batch when the list is empty.
    template <typename F>
    static void ForEachBatch(Dataset const& data, std::vector<size_t> const& batches, F&& f) {
        if (batches.empty()) {
            for (size_t b = 0; b < data.mBatchCount; ++b) {
                f(b);
            }
        } else {
            for (size_t b : batches) {
                f(b);
            }
        }
    }

    template <Mode MODE>
    void EvaluateBatches(Dataset const& data, Code<T> const& code,
                         std::vector<size_t> const& batches, bool onlyUsed) {
        T const* const* operands = MODE == Mode::List ? mListOperands.data() : mOperands.data();
        ForEachBatch(data, batches, [&](size_t b) {
            RunBatch<MODE>(code, data, b, onlyUsed);
            SumSqErr(b, data, mResult, operands);
        });
    }

    /// Processor::Execute's work on batch b, into the mode's result batches.
    /// Reusing skips a function instruction whose result batch already holds
    /// the same run's value; for the arithmetic kernels the check would cost
    /// about what it saves.
    template <Mode MODE>
    void RunBatch(Code<T> const& code, Dataset const& data, size_t b, bool onlyUsed) {
        uint32_t const inputs = mSettings.inputCount;
        // Every operand is read through one table: the batch's feature
        // columns, then the constant and result batches.
        T const** const operands = MODE == Mode::List ? mListOperands.data() : mOperands.data();
        for (uint32_t i = 0; i < inputs; ++i) {
            operands[i] = data.BatchX(i, b);
        }
        // Result batch k from position BATCH * k of the mode's result storage.
        T* const results = (MODE == Mode::List ? mListResults : mMemory.mResults).GetBatch(0);
        Instruction const* instructions = code.mInstructions.data();
        ResultHistory<T>& history = mMemory.mHistory;
        uint64_t const* versions = history.Versions();
        auto execute = [&](size_t k) {
            Instruction const& instruction = instructions[k];
            assert(instruction.a < mOperands.size() && instruction.b < mOperands.size());
            T const* a = operands[instruction.a];
            T const* bb = operands[instruction.b];
            uint32_t const opcode = instruction.opcode;
            if (opcode >= Table::kernels.size()) {
                return;
            }
            T* const result = results + BATCH * k;
            if constexpr (!Table::anyCostly) {
                Table::kernels[opcode](result, a, bb);
            } else if constexpr (MODE == Mode::List) {
                RunReusingColumns(instruction, b, result, a, bb);
            } else if (Table::costly[opcode]) {
                typename ResultHistory<T>::Run const done{a, bb, versions[instruction.a],
                                                          versions[instruction.b], opcode};
                if (history.Holds(k, done)) {
                    return;
                }
                RunReusingColumns(instruction, b, result, a, bb);
                history.Wrote(k, done);
            } else {
                Table::kernels[opcode](result, a, bb);
                history.WroteResult(k);
            }
        };
        for (uint64_t run = Detail::ToRun(code, mSettings.codeSize, onlyUsed); run != 0;
             run &= run - 1) {
            execute(static_cast<size_t>(std::countr_zero(run)));
        }
    }

    /// Runs an instruction on batch b; a one-operand function of a feature
    /// column is copied when kept from an earlier run, otherwise run and kept.
    void RunReusingColumns(Instruction const& instruction, size_t b, T* result, T const* a,
                           T const* bb) {
        uint32_t const opcode = instruction.opcode;
        if (!Table::columnFunction[opcode] || instruction.a >= mSettings.inputCount) {
            Table::kernels[opcode](result, a, bb);
        } else if (T const* known = mColumnFunctions.Find(opcode, instruction.a, b)) {
            std::memcpy(result, known, BATCH * sizeof(T));
        } else {
            Table::kernels[opcode](result, a, bb);
            mColumnFunctions.Store(opcode, instruction.a, b, result);
        }
    }

    /// GetSqErr with the outputs read through `registers`.
    void SumSqErr(size_t b, Dataset const& data, Utils::Result& result,
                  T const* const* registers) const {
        // A whole batch, the common case, sums without run-time loop bounds.
        if (RowsOf(data, b) == BATCH) {
            SumSqErrOf<BATCH>(b, data, result, registers, BATCH);
        } else {
            SumSqErrOf<0>(b, data, result, registers, RowsOf(data, b));
        }
    }

    /// SumSqErr over `rows` rows, or over ROWS when ROWS is not 0.
    template <size_t ROWS>
    void SumSqErrOf(size_t b, Dataset const& data, Utils::Result& result, T const* const* registers,
                    size_t rows) const {
        if constexpr (ROWS != 0) {
            rows = ROWS;
        }
        result.rowCount += static_cast<double>(rows);
        uint32_t const outputs = mSettings.outputCount;
        assert(result.sqErr.size() >= outputs);
        uint32_t const first = FirstOutputRegister();
        for (uint32_t j = 0; j < outputs; ++j) {
            T const s =
                Kernels::SumSquares<T, BATCH>(registers[first + j], data.BatchY(j, b), rows);
            result.sqErr[j] += static_cast<double>(s);
        }
    }

    uint32_t FirstOutputRegister() const {
        return mSettings.inputCount + mSettings.constCount + mSettings.codeSize -
               mSettings.outputCount;
    }

    /// BATCH, or what is left for the last batch.
    static size_t RowsOf(Dataset const& data, size_t b) {
        size_t const rest = data.mRowCount % BATCH;
        return b + 1 == data.mBatchCount && rest != 0 ? rest : BATCH;
    }
};

}  // namespace SymbolicRegression::Computer
