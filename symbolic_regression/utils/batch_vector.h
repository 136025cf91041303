// Column storage made of whole, aligned batches of rows.
#pragma once

#include <cassert>
#include <cstddef>
#include <new>

namespace SymbolicRegression::Utils {

/// Byte alignment of all batch storage: one 32-byte vector, so that the
/// vector kernels may use aligned loads and stores on every batch.
inline constexpr size_t batchAlignment = 32;

/// `mSize` values in owned storage of whole batches of BATCH values aligned to
/// ALIGN bytes, so every batch starts on an ALIGN boundary and a kernel may
/// read and write a whole last batch. The storage is never initialised.
template <typename T, size_t BATCH, size_t ALIGN>
class BatchVector {
    static_assert(BATCH > 0 && BATCH * sizeof(T) % ALIGN == 0,
                  "every batch must start on an ALIGN boundary");

public:
    size_t mSize;
    T* mData;

    /// Number of batches that n values fill: n / BATCH rounded up.
    static constexpr size_t BatchCount(size_t n) noexcept {
        return n / BATCH + (n % BATCH != 0 ? 1 : 0);
    }

    explicit BatchVector(size_t size)
        : mSize(size),
          mData(static_cast<T*>(
              ::operator new (BatchCount(size) * BATCH * sizeof(T), std::align_val_t{ALIGN}))) {}

    ~BatchVector() { ::operator delete (mData, std::align_val_t{ALIGN}); }

    BatchVector(BatchVector const&) = delete;
    BatchVector& operator=(BatchVector const&) = delete;

    /// First value of batch idx.
    T* GetBatch(size_t idx) noexcept {
        assert(idx < BatchCount(mSize));
        return mData + BATCH * idx;
    }

    T const* GetBatch(size_t idx) const noexcept {
        assert(idx < BatchCount(mSize));
        return mData + BATCH * idx;
    }
};

}  // namespace SymbolicRegression::Utils
