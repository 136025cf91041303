// The register machine: evaluates a program over batches of a data set and sums its squared errors.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/computer/kernels.h"
#include "symbolic_regression/computer/memory.h"
#include "symbolic_regression/computer/processor.h"
#include "symbolic_regression/utils/batch_vector.h"
#include "symbolic_regression/utils/dataset.h"
#include "symbolic_regression/utils/result.h"

namespace SymbolicRegression::Computer {

/// Owns the registers, the interpreter and the constant batches of one solver.
/// Use: SetConstants for a program, then per batch Execute followed by
/// GetSqErr or GetY for that batch. The outputs are the last outputCount
/// instructions.
template <typename T, size_t BATCH, typename TInstructionSet>
class Machine {
public:
    using Dataset = Utils::Dataset<T, BATCH, 32>;

    CodeSettings mSettings;
    Memory<T, BATCH> mMemory;
    Processor<T, TInstructionSet, BATCH> mProcessor;
    Utils::BatchVector<T, BATCH, 32> mConstantBatches;

    explicit Machine(CodeSettings const& settings)
        : mSettings(settings),
          mMemory(settings),
          mProcessor(settings),
          mConstantBatches(static_cast<size_t>(settings.constCount) * BATCH) {
        for (uint32_t j = 0; j < settings.constCount; ++j) {
            mMemory.mRegisters[settings.inputCount + j] = mConstantBatches.GetBatch(j);
        }
    }

    /// Writes constant j of the program into all lanes of constant batch j.
    /// Batches beyond the program's constants keep their contents.
    void SetConstants(Code<T> const& code) {
        assert(code.mConstants.size() <= mSettings.constCount);
        size_t const count =
            std::min(code.mConstants.size(), static_cast<size_t>(mSettings.constCount));
        for (size_t j = 0; j < count; ++j) {
            Kernels::Fill<T, BATCH>(mConstantBatches.GetBatch(j), code.mConstants[j]);
        }
    }

    /// Adds the rows of batch b to result.rowCount and, per output, the sum
    /// of its squared errors to result.sqErr. In float the batch sum is
    /// rounded to float before it joins the double total.
    void GetSqErr(size_t b, Dataset const& data, Utils::Result& result) const {
        size_t const rows = RowsOf(data, b);
        result.rowCount += static_cast<double>(rows);
        uint32_t const outputs = mSettings.outputCount;
        assert(result.sqErr.size() >= outputs);
        uint32_t const first = FirstOutputRegister();
        for (uint32_t j = 0; j < outputs; ++j) {
            T const s = Kernels::SumSquares<T, BATCH>(mMemory.mRegisters[first + j],
                                                      data.BatchY(j, b), rows);
            result.sqErr[j] += static_cast<double>(s);
        }
    }

    /// Evaluates the program on the listed batches in list order, or on every
    /// batch in ascending order when the list is empty.
    Utils::Result ComputeSqErr(Dataset const& data, Code<T> const& code,
                               std::vector<size_t> const& batches, bool onlyUsed) {
        Utils::Result result{0.0, std::vector<double>(data.mY.size(), 0.0)};
        SetConstants(code);
        auto evaluate = [&](size_t b) {
            mProcessor.Execute(code, data, mMemory, b, onlyUsed);
            GetSqErr(b, data, result);
        };
        if (batches.empty()) {
            for (size_t b = 0; b < data.mBatchCount; ++b) {
                evaluate(b);
            }
        } else {
            for (size_t b : batches) {
                evaluate(b);
            }
        }
        return result;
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

private:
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
