// The flag by which a search that reached its target stops the others.
#pragma once

#include <atomic>

namespace SymbolicRegression::HillClimb {

/// Shared by every search of the process. Cleared at the start of every
/// search (so a later search clears an earlier stop again), set by a search
/// that reaches its R² target, read at the time checks of searches that have
/// a time limit. Stores are sequentially consistent exchanges.
inline std::atomic<bool> stopAll{false};

}  // namespace SymbolicRegression::HillClimb
