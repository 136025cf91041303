// Mini-batch errors of population programs, kept while the programs stay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbolic_regression/hillclimb/search_tuning.h"

namespace SymbolicRegression::HillClimb {

/// Remembers the mini-batch error of the program in a population slot on a
/// batch, so that a parent picked again on a batch it was measured on needs
/// no evaluation: the same program on the same batch gives the same error.
/// Fixed room, filled directly by slot and batch; a newer entry displaces an
/// older one at the same place. Forget a slot whenever its program changes.
class ParentErrors {
public:
    /// Places per slot: with up to this many batches nothing is displaced.
    static constexpr size_t perSlot = 64;
    /// Places in all: room for every slot of a new population; the slots of a
    /// larger loaded population share places.
    static constexpr size_t places = populationSize * perSlot;

    ParentErrors() : mEntries(places) {}

    /// Whether the error of `slot` on `batch` is known; then it is in `mse`.
    bool Find(size_t slot, size_t batch, double& mse) const noexcept {
        Entry const& entry = mEntries[Place(slot, batch)];
        if (entry.slot != slot || entry.batch != batch) {
            return false;
        }
        mse = entry.mse;
        return true;
    }

    void Store(size_t slot, size_t batch, double mse) noexcept {
        mEntries[Place(slot, batch)] = Entry{slot, batch, mse};
    }

    /// Drops every error of `slot`.
    void Forget(size_t slot) noexcept {
        for (size_t j = 0; j < perSlot; ++j) {
            mEntries[Place(slot, j)].slot = SIZE_MAX;
        }
    }

private:
    struct Entry {
        size_t slot = SIZE_MAX;
        size_t batch = 0;
        double mse = 0.0;
    };

    std::vector<Entry> mEntries;

    static size_t Place(size_t slot, size_t batch) noexcept {
        return (slot * perSlot + batch % perSlot) % places;
    }
};

}  // namespace SymbolicRegression::HillClimb
