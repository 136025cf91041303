// The xorshift generator run backwards, to plant the draws a test wants.
#pragma once

#include <cstdint>

#include "symbolic_regression/utils/random.h"
#include "tests/support/xorshift.h"

namespace RandomTape {

// Inverts y = x ^ (x << s): x = y ^ (y << s) ^ (y << 2s) ^ ...
constexpr uint64_t UndoLeft(uint64_t y, int s) {
    uint64_t x = y;
    for (int i = s; i < 64; i += s) {
        x ^= y << i;
    }
    return x;
}

constexpr uint64_t UndoRight(uint64_t y, int s) {
    uint64_t x = y;
    for (int i = s; i < 64; i += s) {
        x ^= y >> i;
    }
    return x;
}

/// The state whose next xorshift step gives x.
constexpr uint64_t Backward(uint64_t x) {
    return UndoLeft(UndoRight(UndoLeft(x, 17), 7), 13);
}

/// Sets the calling thread's generator so that its draw number `index`
/// (0 for the next one) equals `draw`.
inline void Plant(uint64_t draw, int index = 0) {
    for (int i = 0; i <= index; ++i) {
        draw = Backward(draw);
    }
    SymbolicRegression::Utils::randomState = draw;
}

/// Replays the draws a functor should make from a given state.
using Tape = TestSupport::Xorshift;

}  // namespace RandomTape
