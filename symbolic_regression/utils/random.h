// The xorshift generator every random choice of the search draws from.
#pragma once

#include <cstdint>

namespace SymbolicRegression::Utils {

inline constexpr uint64_t initialRandomState = 0xf1ec5ca35791df4bULL;

/// Generator state of the calling thread. Each search thread owns one, so
/// concurrent searches never race on it and a run is reproducible per thread.
inline thread_local uint64_t randomState = initialRandomState;

/// One xorshift step (13, 7, 17): a one-to-one map of the 64-bit values that
/// keeps 0 at 0 and cycles through every nonzero value.
inline constexpr uint64_t XorshiftStep(uint64_t x) noexcept {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

/// Advances the calling thread's state by one xorshift step and returns the
/// new state. Never 0 while the state is nonzero.
inline uint64_t NextRandom() noexcept {
    randomState = XorshiftStep(randomState);
    return randomState;
}

/// r % n for n >= 1, by a mask when n is a power of two. Made for divisors
/// that stay the same over many draws (population, batch, constant and
/// opcode counts): the test is then always predicted, and where it holds it
/// saves a 64-bit division, which takes a dozen cycles or more.
inline constexpr uint64_t DrawRemainder(uint64_t r, uint64_t n) noexcept {
    return (n & (n - 1)) == 0 ? r & (n - 1) : r % n;
}

/// The calling thread's generator taken into a local variable for the draws
/// of one operation and written back when it ends: the same draws as calling
/// NextRandom each time, with the state held in a register in between. No
/// other draw may come from the thread while one is alive.
class LocalRandom {
public:
    LocalRandom() noexcept : mState(randomState) {}
    ~LocalRandom() { randomState = mState; }
    LocalRandom(LocalRandom const&) = delete;
    LocalRandom& operator=(LocalRandom const&) = delete;

    /// The next draw, as NextRandom would give it.
    uint64_t Next() noexcept {
        mState = XorshiftStep(mState);
        return mState;
    }

private:
    uint64_t mState;
};

/// The state of search thread 0 of a run seeded with `seed`: the initial
/// state XOR the seed, or the initial state when that XOR would be 0.
inline constexpr uint64_t SeededRandomState(uint64_t seed) noexcept {
    uint64_t s = initialRandomState ^ seed;
    return s == 0 ? initialRandomState : s;
}

/// The state of search thread `thread` of a run seeded with `seed`: thread 0
/// gets SeededRandomState(seed); later threads a splitmix64 step from it, so
/// every thread draws its own reproducible sequence.
inline constexpr uint64_t ThreadRandomState(uint64_t seed, uint64_t thread) noexcept {
    uint64_t s0 = SeededRandomState(seed);
    if (thread == 0) {
        return s0;
    }
    uint64_t z = s0 + thread * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z = z ^ (z >> 31);
    return z == 0 ? initialRandomState : z;
}

/// An unsigned draw rounded to nearest in T, the same value as
/// static_cast<T>(r), without a branch on the top bit, which half of all
/// draws have set. A draw with it set is halved with the lost bit folded into
/// the lowest one, which keeps the rounding of the whole value, converted as a
/// signed number and doubled exactly.
template <typename T>
inline T DrawToReal(uint64_t r) noexcept {
    uint64_t const top = r >> 63;
    uint64_t const halved = (r >> 1) | (r & 1);
    auto const fits = static_cast<int64_t>(top != 0 ? halved : r);
    return static_cast<T>(fits) * static_cast<T>(static_cast<int64_t>(top + 1));
}

/// A draw as a real number in (0, 1]: the unsigned draw rounded to nearest
/// in T, times 2^-64 (exact).
template <typename T>
inline T DrawToUnit(uint64_t r) noexcept {
    return DrawToReal<T>(r) * static_cast<T>(0x1p-64);
}

/// A draw as a real number in (-1, 1]: the draw in T times 2^-63, minus 1.
template <typename T>
inline T DrawToSigned(uint64_t r) noexcept {
    return DrawToReal<T>(r) * static_cast<T>(0x1p-63) - static_cast<T>(1);
}

}  // namespace SymbolicRegression::Utils
