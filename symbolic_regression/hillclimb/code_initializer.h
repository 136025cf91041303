// Fills a program with random operands, opcodes and constants.
#pragma once

#include <algorithm>
#include <cstdint>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/hillclimb/random_leaf.h"
#include "symbolic_regression/hillclimb/search_tuning.h"
#include "symbolic_regression/utils/random.h"

namespace SymbolicRegression {

/// Draws random programs in place. Operands of instruction k name only inputs,
/// constants and results of instructions 0 to k - 1, so every program drawn is
/// a directed acyclic graph. Does not analyse the program: `mMask` and
/// `mUsedConstants` keep their old values until IsConstExpression runs.
template <typename T>
class CodeInitializer {
public:
    CodeSettings const* mSettings;  ///< the solver's own settings; must outlive this
    uint64_t mOpCount;              ///< opcodes are drawn below this (at least 1)
    T mMin;                         ///< lower bound of the constants
    T mMax;                         ///< upper bound of the constants

    CodeInitializer(CodeSettings const* settings, uint64_t opCount, T min, T max)
        : mSettings(settings), mOpCount(opCount), mMin(min), mMax(max) {}

    /// Overwrites `a`, `b` and `opcode` of every instruction and every constant.
    /// Requires inputCount >= 1. Draws from the calling thread's generator.
    void operator()(Computer::Code<T>& code) const {
        uint64_t const inputs = mSettings->inputCount;
        uint64_t const consts = mSettings->constCount;
        uint64_t const smallOpCount = std::min<uint64_t>(mOpCount, HillClimb::favouredOpcodes);
        Utils::LocalRandom random;

        auto const n = static_cast<uint32_t>(code.mInstructions.size());
        for (uint32_t k = 0; k < n; ++k) {
            Computer::Instruction& instruction = code.mInstructions[k];
            instruction.a = Operand(random, k, inputs, consts);
            instruction.b = Operand(random, k, inputs, consts);
            uint64_t const r = random.Next();
            uint64_t const v = random.Next();
            instruction.opcode = static_cast<uint32_t>(
                HillClimb::initAnyOpcode.Hit(r) ? v % mOpCount : v % smallOpCount);
        }

        T const range = mMax - mMin;
        for (T& constant : code.mConstants) {
            uint64_t const r = random.Next();
            // Scaled before the exact 2^-64 step, so the product is formed once in T.
            constant = mMin + (range * static_cast<T>(r)) * static_cast<T>(0x1p-64);
        }
    }

private:
    // An earlier result or a leaf for k > 0; no choice is drawn for
    // instruction 0, whose operands are always leaves.
    static uint32_t Operand(Utils::LocalRandom& random, uint32_t k, uint64_t inputs,
                            uint64_t consts) {
        if (k > 0) {
            uint64_t const r = random.Next();
            if (!HillClimb::initLeafOperand.Hit(r)) {
                uint64_t const v = random.Next();
                return static_cast<uint32_t>(inputs + consts + v % k);
            }
        }
        return HillClimb::RandomLeaf<HillClimb::initConstantLeafOneIn>(random, inputs, consts);
    }
};

}  // namespace SymbolicRegression
