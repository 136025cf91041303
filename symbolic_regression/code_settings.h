// The four counts that shape every program and data set of a run, and their limits.
#pragma once

#include <cstdint>

namespace SymbolicRegression {

/// Shape of a run: stored raw (16 bytes) at the head of model, program and solver images.
struct CodeSettings {
    uint32_t inputCount;   ///< feature columns; at least 1
    uint32_t constCount;   ///< constants per program (runConstCount in a run)
    uint32_t codeSize;     ///< instructions per program, 1 to maxCodeSize (runCodeSize in a run)
    uint32_t outputCount;  ///< target columns; exactly 1

    bool operator==(CodeSettings const&) const = default;
};

static_assert(sizeof(CodeSettings) == 16);

/// Constants and instructions per program of every search a run makes.
inline constexpr uint32_t runConstCount = 8;
inline constexpr uint32_t runCodeSize = 32;

/// The settings of a run over `inputCount` feature columns and one target column.
constexpr CodeSettings RunSettings(uint32_t inputCount) noexcept {
    return {inputCount, runConstCount, runCodeSize, 1};
}

/// Most instructions per program: one bit each in the reachability mask.
inline constexpr uint32_t maxCodeSize = 64;

/// Most inputs and constants of settings read from a file: far beyond any run of the tool,
/// yet small enough that a foreign file head never makes a solver allocate a huge register
/// table.
inline constexpr uint32_t maxStoredInputCount = uint32_t{1} << 20;
inline constexpr uint32_t maxStoredConstCount = uint32_t{1} << 16;

/// The program model's limits: at least one input (every program must reach one), one
/// output, 1 to maxCodeSize instructions, and every register index within 32 bits.
constexpr bool RunnableSettings(CodeSettings const& settings) noexcept {
    uint64_t const registers =
        uint64_t{settings.inputCount} + settings.constCount + settings.codeSize;
    return settings.inputCount >= 1 && settings.outputCount == 1 && settings.codeSize >= 1 &&
           settings.codeSize <= maxCodeSize && registers <= UINT32_MAX;
}

/// The limits of settings read from a model or program file: runnable, with at most
/// maxStoredInputCount inputs and maxStoredConstCount constants.
constexpr bool StorableSettings(CodeSettings const& settings) noexcept {
    return RunnableSettings(settings) && settings.inputCount <= maxStoredInputCount &&
           settings.constCount <= maxStoredConstCount;
}

}  // namespace SymbolicRegression
