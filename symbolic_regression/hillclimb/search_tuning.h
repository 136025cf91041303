// The numbers that tune the search: budgets, batch lists, acceptance and draw chances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace SymbolicRegression::HillClimb {

/// A chance of `hits` in `range`: a draw r hits when r % range < hits.
struct Chance {
    uint64_t hits;
    uint64_t range;

    constexpr bool Hit(uint64_t r) const noexcept { return r % range < hits; }
};

/// A decimal tuning value in both precisions, each rounded once from the
/// decimal (a double narrowed to float could round twice).
struct Decimal {
    float asFloat;
    double asDouble;

    template <typename T>
    constexpr T As() const noexcept {
        if constexpr (std::is_same_v<T, float>) {
            return asFloat;
        } else {
            return static_cast<T>(asDouble);
        }
    }
};

// Population and budgets.

/// Records of the population.
inline constexpr size_t populationSize = 64;
/// A search ends after this many iterations at the latest.
inline constexpr uint64_t maxIterations = 1'000'000'000;
/// The clock and the stop flag are read every this many iterations.
inline constexpr uint64_t clockInterval = 100;
/// Valid candidates drawn for one slot of the population; the best fills it.
inline constexpr uint32_t candidatesPerSlot = 3;
/// Candidates drawn at most for one slot of the population. Ordinary data
/// fill a slot in a handful of draws; data on which every program's error
/// is NaN or infinite (a NaN target, say) would otherwise never let the
/// initialisation end.
inline constexpr uint32_t maxDrawsPerSlot = 100'000;

// Batch lists.

/// Batches that confirm a promising candidate: all of them up to this many,
/// otherwise this many drawn.
inline constexpr size_t testBatchCount = 8;
/// Data sets of up to this many rows' worth of batches confirm a new best on
/// every batch; larger ones on fullCheckBatchCount drawn batches.
inline constexpr size_t fullCheckRows = 5000;
inline constexpr size_t fullCheckBatchCount = 79;

// Acceptance.

/// Slots drawn for the tournament that picks the parent.
inline constexpr int tournamentSize = 2;
/// Successive mutations of one child per iteration.
inline constexpr int mutationAttempts = 3;
/// A child passes the mini-batch screen unless its error exceeds both the
/// slot's and the parent's by this factor.
inline constexpr double screenTolerance = 1.0001;
/// A slot takes a child at most this factor worse: the population drifts
/// across plateaus instead of sticking to the first program found.
inline constexpr double driftTolerance = 1.001;

// Random programs.

/// Plain sets draw most opcodes among their first few, the simplest ones.
inline constexpr uint64_t favouredOpcodes = 5;
/// A new program's constants are drawn from [initialConstantMin, initialConstantMax).
inline constexpr int initialConstantMin = 0;
inline constexpr int initialConstantMax = 1;
/// A new program's opcode is drawn from the whole set, otherwise from the favoured ones.
inline constexpr Chance initAnyOpcode{350, 1000};
/// A new program's operand (past instruction 0) is a leaf, otherwise an earlier result.
inline constexpr Chance initLeafOperand{150, 1000};
/// A leaf of a new program is a constant with chance 1 in this, otherwise an input.
inline constexpr uint64_t initConstantLeafOneIn = 7;

// Structural mutation.

/// A mutation takes several steps, otherwise one.
inline constexpr Chance mutateSeveralSteps{50, 1024};
/// A step swaps the operands first.
inline constexpr Chance mutateSwapOperands{100, 1024};
/// A step then draws a new first operand; failing that a new second one
/// (same chance); failing both a new opcode.
inline constexpr Chance mutateNewOperand{350, 1024};
/// A plain set's new opcode is drawn from the whole set, otherwise from the favoured ones.
inline constexpr Chance mutateAnyOpcode{75, 1000};
/// A new operand is a leaf, otherwise an earlier result.
inline constexpr Chance mutateLeafOperand{500, 1000};
/// A new leaf is a constant with chance 1 in this, otherwise an input.
inline constexpr uint64_t mutateConstantLeafOneIn = 3;

// Constant mutation.

/// A used constant snaps to a round value, otherwise it is scaled.
inline constexpr Chance snapConstant{35, 1024};
/// A constant this close to 0, 1 or -1 snaps to it.
inline constexpr Decimal snapDistance{0.01f, 0.01};
/// Without a used constant, a random one is scaled by a factor in [nudgeLow, nudgeHigh).
inline constexpr Decimal nudgeLow{0.995f, 0.995};
inline constexpr Decimal nudgeHigh{1.005f, 1.005};

}  // namespace SymbolicRegression::HillClimb
