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
    static_assert(perSlot == 64, "a slot's places are the bits of one word");
    /// Places in all: room for every slot of a new population; the slots of a
    /// larger loaded population share places.
    static constexpr size_t places = populationSize * perSlot;

    ParentErrors() : mEntries(places), mKept(places / perSlot, 0) {}

    /// Whether the error of `slot` on `batch` is known; then it is in `mse`.
    bool Find(size_t slot, size_t batch, double& mse) const noexcept {
        size_t const place = Place(slot, batch);
        Entry const& entry = mEntries[place];
        if (!Kept(place) || entry.slot != slot || entry.batch != batch) {
            return false;
        }
        mse = entry.mse;
        return true;
    }

    void Store(size_t slot, size_t batch, double mse) noexcept {
        size_t const place = Place(slot, batch);
        mEntries[place] = Entry{slot, batch, mse};
        mKept[place / perSlot] |= uint64_t{1} << (place % perSlot);
    }

    /// Drops every error of `slot`, and those of the slots sharing its places.
    void Forget(size_t slot) noexcept { mKept[Place(slot, 0) / perSlot] = 0; }

private:
    struct Entry {
        size_t slot = SIZE_MAX;
        size_t batch = 0;
        double mse = 0.0;
    };

    std::vector<Entry> mEntries;
    /// Bit j of word i set when place i * perSlot + j holds a kept error, so
    /// that forgetting a slot clears one word.
    std::vector<uint64_t> mKept;

    bool Kept(size_t place) const noexcept {
        return ((mKept[place / perSlot] >> (place % perSlot)) & 1) != 0;
    }

    static size_t Place(size_t slot, size_t batch) noexcept {
        return (slot * perSlot + batch % perSlot) % places;
    }
};

}  // namespace SymbolicRegression::HillClimb
