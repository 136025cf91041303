// Values of one-operand functions of feature columns, kept per batch for reuse.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbolic_regression/utils/batch_vector.h"

namespace SymbolicRegression::Computer {

/// Remembers what a one-operand function instruction (sqrt, exp, ...) gave
/// on a feature column of a batch, so that another program, or another
/// position, applying the same function to the same column of the same batch
/// copies the values instead of calling the function once per row. The
/// functions are pure, so the copy holds the very bits a run would write.
/// Fixed room, filled by key: a newer entry displaces an older one at the same
/// place. Valid only while the data set's values stay as they were: Forget
/// when they may have changed.
template <typename T, size_t BATCH>
class ColumnFunctionCache {
public:
    /// Entries kept: all the functions of a few inputs over a few dozen
    /// batches, at 256 (float) or 512 (double) bytes each.
    static constexpr size_t entries = 1024;

    /// Room for `entries` batches when `used`, none otherwise (a set without
    /// function instructions has nothing to keep).
    explicit ColumnFunctionCache(bool used)
        : mKeys(used ? entries : 0), mValues(used ? entries * BATCH : BATCH) {}

    /// The values stored for function `opcode` of column `input` on batch
    /// `batch`, or null when none are.
    T const* Find(uint32_t opcode, uint32_t input, size_t batch) const noexcept {
        size_t const place = Place(opcode, input, batch);
        Key const& key = mKeys[place];
        if (!key.used || key.opcode != opcode || key.input != input || key.batch != batch) {
            return nullptr;
        }
        return mValues.GetBatch(place);
    }

    /// Keeps a copy of the BATCH values at `values` under that key.
    void Store(uint32_t opcode, uint32_t input, size_t batch, T const* values) noexcept {
        size_t const place = Place(opcode, input, batch);
        mKeys[place] = Key{batch, opcode, input, true};
        std::copy(values, values + BATCH, mValues.GetBatch(place));
    }

    /// Drops every entry.
    void Forget() noexcept {
        for (Key& key : mKeys) {
            key.used = false;
        }
    }

private:
    struct Key {
        size_t batch = 0;
        uint32_t opcode = 0;
        uint32_t input = 0;
        bool used = false;
    };

    std::vector<Key> mKeys;
    Utils::BatchVector<T, BATCH, Utils::batchAlignment> mValues;

    // Spreads neighbouring batches, inputs and opcodes over the places.
    static size_t Place(uint32_t opcode, uint32_t input, size_t batch) noexcept {
        uint64_t const h = (uint64_t{batch} * 0x9E3779B97F4A7C15ULL) ^
                           (uint64_t{input} * 0xC2B2AE3D27D4EB4FULL) ^
                           (uint64_t{opcode} * 0x165667B19E3779B9ULL);
        return static_cast<size_t>((h >> 32) % entries);
    }
};

}  // namespace SymbolicRegression::Computer
