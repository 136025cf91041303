// The column-major feature and target table the register machine reads.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/utils/batch_vector.h"

namespace SymbolicRegression::Utils {

/// One column per input (`mX`) and per output (`mY`), each holding
/// `mRowCount` values in whole batches of BATCH rows. Batch b covers rows
/// BATCH * b to BATCH * b + BATCH - 1 of every column.
template <typename T, size_t BATCH, size_t ALIGN>
class Dataset {
public:
    using Column = BatchVector<T, BATCH, ALIGN>;

    size_t mRowCount;
    size_t mBatchCount;
    std::vector<std::unique_ptr<Column>> mX;
    std::vector<std::unique_ptr<Column>> mY;

    /// Shape only: settings.inputCount feature and settings.outputCount target
    /// columns of `rows` values each, none initialised. The settings are not kept.
    Dataset(size_t rows, CodeSettings const& settings)
        : mRowCount(rows), mBatchCount(Column::BatchCount(rows)) {
        mX.resize(settings.inputCount);
        for (auto& column : mX) {
            column = std::make_unique<Column>(rows);
        }
        mY.resize(settings.outputCount);
        for (auto& column : mY) {
            column = std::make_unique<Column>(rows);
        }
    }

    void SetX(size_t x, size_t row, T value) noexcept {
        assert(x < mX.size());
        mX[x]->mData[row] = value;
    }

    void SetY(size_t y, size_t row, T value) noexcept {
        assert(y < mY.size());
        mY[y]->mData[row] = value;
    }

    /// Whole storage of target column y; row r is element r.
    T const* DataY(size_t y) const noexcept {
        assert(y < mY.size());
        return mY[y]->mData;
    }

    T const* BatchX(size_t x, size_t b) const noexcept {
        assert(x < mX.size());
        return mX[x]->GetBatch(b);
    }

    T* BatchY(size_t y, size_t b) noexcept {
        assert(y < mY.size());
        return mY[y]->GetBatch(b);
    }

    T const* BatchY(size_t y, size_t b) const noexcept {
        assert(y < mY.size());
        return mY[y]->GetBatch(b);
    }
};

/// Rows per batch of every data set the tool builds.
inline constexpr size_t batchRows = 64;

/// The data set the machine and the search read: batches of BATCH rows in
/// storage aligned for the vector kernels.
template <typename T, size_t BATCH = batchRows>
using AlignedDataset = Dataset<T, BATCH, batchAlignment>;

}  // namespace SymbolicRegression::Utils
