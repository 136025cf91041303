// A random leaf operand for a new or mutated instruction: an input or a constant.
#pragma once

#include <cstdint>

#include "symbolic_regression/utils/random.h"

namespace SymbolicRegression::HillClimb {

/// Register index of a random leaf: with constants, a constant with chance 1
/// in CONSTANT_ONE_IN (two draws), otherwise an input; without constants an
/// input (one draw). Draws from `random`; requires inputs >= 1.
template <uint64_t CONSTANT_ONE_IN>
uint32_t RandomLeaf(Utils::LocalRandom& random, uint64_t inputs, uint64_t consts) {
    if (consts > 0) {
        uint64_t const t = random.Next();
        uint64_t const v = random.Next();
        if (t % CONSTANT_ONE_IN == 0) {
            return static_cast<uint32_t>(inputs + Utils::DrawRemainder(v, consts));
        }
        return static_cast<uint32_t>(Utils::DrawRemainder(v, inputs));
    }
    return static_cast<uint32_t>(Utils::DrawRemainder(random.Next(), inputs));
}

}  // namespace SymbolicRegression::HillClimb
