// A local xorshift sequence for tests and benchmarks: it draws the same numbers whatever else
// draws from the search's per-thread generator.
#pragma once

#include <cstdint>

#include "symbolic_regression/utils/random.h"

namespace TestSupport {

struct Xorshift {
    uint64_t state;
    uint64_t Next() { return state = SymbolicRegression::Utils::XorshiftStep(state); }
    /// Uniform in [lo, hi).
    double Uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1p-53;
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

}  // namespace TestSupport
