// Structural mutation: new operands and opcodes for instructions the output reaches.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/hillclimb/random_leaf.h"
#include "symbolic_regression/hillclimb/search_tuning.h"
#include "symbolic_regression/utils/random.h"

namespace SymbolicRegression::HillClimb {

/// Changes operands and opcodes of instructions whose bit is set in the
/// program's `mMask`, as the last analysis left it. FUZZY draws every new
/// opcode uniformly; the plain form favours opcodes 0 to 4. A call draws from
/// a local copy of the thread's generator, written back when it returns.
template <bool FUZZY>
class CodeMutation {
public:
    CodeSettings mSettings;  ///< inputCount (at least 1) and constCount are read
    uint32_t mOpCount;       ///< instructions in the solver's set

    CodeMutation(CodeSettings const& settings, uint32_t opCount)
        : mSettings(settings), mOpCount(opCount) {}

    /// Applies one or more mutation steps. Changes only `a`, `b` and `opcode`
    /// of reachable instructions; nothing is drawn for a program without
    /// instructions or without a reachable one.
    template <typename T>
    void operator()(Computer::Code<T>& code) const {
        (*this)(code, 0);
    }

    /// The same mutation, with the same draws; returns the instructions
    /// whose shape may have changed (bit k for instruction k): an operand
    /// moved or the new opcode's arity differs from the old one's (bit o of
    /// `binaryOpcodes` set when opcode o takes two operands). When it returns
    /// 0 the analysis of the program still holds; otherwise it holds for
    /// every instruction below the lowest one returned.
    template <typename T>
    uint64_t operator()(Computer::Code<T>& code, uint64_t binaryOpcodes) const {
        uint64_t const n = code.mInstructions.size();
        uint64_t const mask = n >= 64 ? code.mMask : code.mMask & ((uint64_t{1} << n) - 1);
        if (mask == 0) {
            return 0;
        }

        Utils::LocalRandom random;
        uint64_t count = 1;
        if (mutateSeveralSteps.Hit(random.Next())) {
            uint64_t const m = random.Next() % n + 1;
            count = random.Next() % m + 1;
        }

        // Every step picks from the mask as it was when the call started.
        auto const reachable = static_cast<uint64_t>(std::popcount(mask));
        uint64_t reshaped = 0;
        for (uint64_t step = 0; step < count; ++step) {
            uint32_t const k = NthSetBit(mask, random.Next() % reachable);
            reshaped |= uint64_t{Step(random, code.mInstructions[k], k, binaryOpcodes)} << k;
        }
        return reshaped;
    }

private:
    // Position of the set bit of `mask` with exactly j set bits below it
    // (j below the bit count), without a loop: the running bit counts of the
    // bytes find the byte, a table the bit inside it.
    static uint32_t NthSetBit(uint64_t mask, uint64_t j) {
        constexpr uint64_t ones = 0x0101010101010101ULL;
        uint64_t counts = mask - ((mask >> 1) & 0x5555555555555555ULL);
        counts = (counts & 0x3333333333333333ULL) + ((counts >> 2) & 0x3333333333333333ULL);
        counts = (counts + (counts >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
        uint64_t const running = counts * ones;  // byte i: set bits in bytes 0 to i
        // Top bit of byte i set when its running count exceeds j (no borrows:
        // every byte stays at 0x80 - 64 or more).
        uint64_t const beyond =
            ((running | 0x8080808080808080ULL) - (j + 1) * ones) & 0x8080808080808080ULL;
        auto const shift = static_cast<uint32_t>(std::countr_zero(beyond) - 7);
        uint64_t const before = ((running << 8) >> shift) & 0xff;
        uint64_t const byte = (mask >> shift) & 0xff;
        return shift + selectInByte[byte][j - before];
    }

    // selectInByte[b][i]: position of the set bit of b with i set bits below it.
    static constexpr auto selectInByte = [] {
        std::array<std::array<uint8_t, 8>, 256> table{};
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t i = 0;
            for (uint8_t bit = 0; bit < 8; ++bit) {
                if ((b >> bit) & 1) {
                    table[b][i++] = bit;
                }
            }
        }
        return table;
    }();

    // One step; true when it may have changed the expression's shape.
    bool Step(Utils::LocalRandom& random, Computer::Instruction& instruction, uint32_t k,
              uint64_t binaryOpcodes) const {
        bool reshaped = false;
        if (mutateSwapOperands.Hit(random.Next())) {
            std::swap(instruction.a, instruction.b);
            reshaped = instruction.a != instruction.b;
        }
        if (mutateNewOperand.Hit(random.Next())) {
            uint32_t const a = Operand(random, k);
            reshaped |= a != instruction.a;
            instruction.a = a;
            return reshaped;
        }
        if (mutateNewOperand.Hit(random.Next())) {
            uint32_t const b = Operand(random, k);
            reshaped |= b != instruction.b;
            instruction.b = b;
            return reshaped;
        }
        uint32_t const old = instruction.opcode;
        if constexpr (FUZZY) {
            instruction.opcode =
                static_cast<uint32_t>(Utils::DrawRemainder(random.Next(), mOpCount));
        } else {
            uint64_t const s = random.Next();
            uint64_t const v = random.Next();
            // Every plain set has more than favouredOpcodes instructions; the
            // bound keeps a smaller set's opcodes valid too. The remainder by
            // the constant takes no division instruction.
            uint64_t const opcode = mutateAnyOpcode.Hit(s) || mOpCount < favouredOpcodes
                                        ? Utils::DrawRemainder(v, mOpCount)
                                        : v % favouredOpcodes;
            instruction.opcode = static_cast<uint32_t>(opcode);
        }
        return reshaped ||
               (((binaryOpcodes >> (old % 64)) ^ (binaryOpcodes >> (instruction.opcode % 64))) &
                1) != 0;
    }

    // An earlier result or a leaf for k > 0. The choice is drawn also for
    // instruction 0, which can only get a leaf.
    uint32_t Operand(Utils::LocalRandom& random, uint32_t k) const {
        uint64_t const inputs = mSettings.inputCount;
        uint64_t const consts = mSettings.constCount;
        if (!mutateLeafOperand.Hit(random.Next()) && k > 0) {
            return static_cast<uint32_t>(inputs + consts + random.Next() % k);
        }
        return RandomLeaf<mutateConstantLeafOneIn>(random, inputs, consts);
    }
};

}  // namespace SymbolicRegression::HillClimb
