// The four counts that shape every program and data set of a run.
#pragma once

#include <cstdint>

namespace SymbolicRegression {

/// Shape of a run: stored raw (16 bytes) at the head of model, program and solver images.
struct CodeSettings {
    uint32_t inputCount;   ///< feature columns; at least 1
    uint32_t constCount;   ///< constants per program (8 in a run)
    uint32_t codeSize;     ///< instructions per program, 1 to 64 (32 in a run)
    uint32_t outputCount;  ///< target columns; exactly 1
};

static_assert(sizeof(CodeSettings) == 16);

}  // namespace SymbolicRegression
