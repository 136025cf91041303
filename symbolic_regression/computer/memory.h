// The registers of a register machine: one result batch per instruction and the register table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/result_history.h"
#include "symbolic_regression/utils/batch_vector.h"

namespace SymbolicRegression::Computer {

/// `mRegisters`[r] is the batch of register r: null for inputs (read from the
/// data set), the machine's constant batch j at inputCount + j, result batch k
/// at inputCount + constCount + k. The storage never moves after construction.
/// `mHistory` follows what every stored batch was last written with; whoever
/// writes a batch tells it, in sets with function kernels (the others reuse
/// nothing).
template <typename T, size_t BATCH>
class Memory {
public:
    Utils::BatchVector<T, BATCH, Utils::batchAlignment> mResults;
    std::vector<T*> mRegisters;
    ResultHistory<T> mHistory;

    explicit Memory(CodeSettings const& settings)
        : mResults(static_cast<size_t>(settings.codeSize) * BATCH),
          mRegisters(settings.inputCount + settings.constCount + settings.codeSize, nullptr),
          mHistory(mRegisters.size(), size_t{settings.inputCount} + settings.constCount) {
        uint32_t const first = settings.inputCount + settings.constCount;
        for (uint32_t k = 0; k < settings.codeSize; ++k) {
            mRegisters[first + k] = mResults.GetBatch(k);
        }
    }
};

}  // namespace SymbolicRegression::Computer
