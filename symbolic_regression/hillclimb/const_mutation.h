// Constant mutation: snaps, seeds or scales one constant of a program.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <type_traits>
#include <vector>

#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/hillclimb/search_tuning.h"
#include "symbolic_regression/utils/random.h"

namespace SymbolicRegression::HillClimb {

/// Changes at most one constant, picked through the program's `mUsedConstants`
/// as the last analysis left it. FUZZY keeps changed constants in [0, 1].
template <typename T, bool FUZZY>
class ConstMutation {
public:
    /// Snap targets of the plain form.
    static constexpr std::array<T, 4> predefinedConstants = {T(0), T(1), T(-1),
                                                             std::numbers::pi_v<T>};
    /// Snap targets of the fuzzy form: 0 comes up twice as often as 0.5 or 1.
    static constexpr std::array<T, 4> predefinedConstantsF = {T(0), T(0.5), T(1), T(0)};

    /// Mutates one constant; draws nothing for a program without constants.
    void operator()(Computer::Code<T>& code) const {
        std::vector<uint32_t> const& used = code.mUsedConstants;
        (*this)(code, used.size(), [&used](uint64_t j) { return used[j]; });
    }

    /// The same mutation with the used-constant list given by its length and
    /// its entries (entry(j) for j below count): the same draws and change.
    template <typename Entry>
    void operator()(Computer::Code<T>& code, uint64_t count, Entry entry) const {
        std::vector<T>& constants = code.mConstants;
        if (constants.empty()) {
            return;
        }

        if (count == 0) {
            // The output reads no constant: nudge a random one a little.
            T& c = constants[Utils::NextRandom() % constants.size()];
            T const low = nudgeLow.As<T>();
            T const high = nudgeHigh.As<T>();
            c = (low + (high - low) * Utils::DrawToUnit<T>(Utils::NextRandom())) * c;
            Clamp(c);
            return;
        }

        // Picked in proportion to the number of leaves reading each constant.
        uint32_t const i = entry(Utils::NextRandom() % count);
        if (i >= constants.size()) {
            return;  // a list not built for this program; nothing to change
        }
        T& c = constants[i];
        T const near = snapDistance.As<T>();

        if (snapConstant.Hit(Utils::NextRandom())) {
            // Snap; NaN fails every test and takes a table entry. Never clamped.
            if (std::abs(c) < near) {
                c = T(0);
            } else if (std::abs(c - T(1)) < near) {
                c = T(1);
            } else if (std::abs(c + T(1)) < near) {
                c = T(-1);
            } else {
                auto const& table = FUZZY ? predefinedConstantsF : predefinedConstants;
                c = table[Utils::NextRandom() & 3];
            }
            return;
        }

        uint64_t const t = Utils::NextRandom();
        if (c == T(0)) {
            // A scale cannot move zero, so it gets a fresh value (never clamped).
            c = FUZZY ? Utils::DrawToUnit<T>(t) : Utils::DrawToSigned<T>(t);
            return;
        }
        // Factor 1 +- u^4: close to 1 most of the time, never changes the sign.
        T const u = Utils::DrawToUnit<T>(t);
        T const h = u * u;
        T const g = h * h;
        // 1 - g is 1 + (-g) to the bit, so the coin flips the sign of g
        // instead of choosing between two branches it cannot predict.
        using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
        Bits const flip = static_cast<Bits>((Utils::NextRandom() & 1) ^ 1) << (sizeof(T) * 8 - 1);
        c = (T(1) + std::bit_cast<T>(std::bit_cast<Bits>(g) ^ flip)) * c;
        Clamp(c);
    }

private:
    // Fuzzy constants stay in [0, 1]; NaN stays NaN.
    static void Clamp(T& c) {
        if constexpr (FUZZY) {
            if (c > T(1)) {
                c = T(1);
            } else if (c < T(0)) {
                c = T(0);
            }
        }
    }
};

}  // namespace SymbolicRegression::HillClimb
