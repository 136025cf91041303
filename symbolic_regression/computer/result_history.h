// What each result batch of a register machine was last computed from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SymbolicRegression::Computer {

/// Lets the machine skip an instruction whose result batch already holds its
/// value. Every stored batch (constants and results) carries a version that
/// changes, to a number never given out before, whenever its contents may
/// change, whoever writes them; a result batch also keeps the run that wrote
/// it: opcode, operand batches and their versions. An instruction whose run
/// matches needs not run again: the kernels are pure functions of their
/// operand lanes. Feature batches of the data set carry no version, so
/// whoever changes a data set's values must call Forget before the next
/// evaluation that reuses results.
template <typename T>
class ResultHistory {
public:
    /// The operands a result batch was computed from; `a` null: unknown
    /// (operand batches are never null).
    struct Run {
        T const* a = nullptr;
        T const* b = nullptr;
        uint64_t versionA = 0;
        uint64_t versionB = 0;
        uint32_t opcode = 0;

        bool operator==(Run const&) const = default;
    };

    /// registerCount versions (inputs stay 0) and one run per result batch
    /// from `firstResult` on; nothing recorded yet.
    ResultHistory(size_t registerCount, size_t firstResult)
        : mFirstResult(firstResult),
          mVersions(registerCount, 0),
          mRuns(registerCount > firstResult ? registerCount - firstResult : 0),
          mWrittenVersions(mRuns.size(), 0) {}

    uint64_t const* Versions() const noexcept { return mVersions.data(); }

    /// Constant register reg holds another value now: nothing computed from
    /// it matches.
    void Changed(size_t reg) noexcept { mVersions[reg] = ++mLastVersion; }

    /// Result batch k was written by a run that is not recorded: its new
    /// version no longer matches the one its recorded run left.
    void WroteResult(size_t k) noexcept { mVersions[mFirstResult + k] = ++mLastVersion; }

    /// True when result batch k was last written by `run`.
    bool Holds(size_t k, Run const& run) const noexcept {
        return mRuns[k] == run && mWrittenVersions[k] == mVersions[mFirstResult + k];
    }

    /// Result batch k has just been written by `run`.
    void Wrote(size_t k, Run const& run) noexcept {
        mVersions[mFirstResult + k] = ++mLastVersion;
        mRuns[k] = run;
        mWrittenVersions[k] = mLastVersion;
    }

    /// No result batch is taken as known any more.
    void Forget() noexcept {
        for (Run& run : mRuns) {
            run.a = nullptr;
        }
    }

private:
    size_t mFirstResult;
    uint64_t mLastVersion = 0;
    std::vector<uint64_t> mVersions;
    std::vector<Run> mRuns;
    std::vector<uint64_t> mWrittenVersions;  ///< the version each recorded run gave its batch
};

}  // namespace SymbolicRegression::Computer
