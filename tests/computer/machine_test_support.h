// Helpers shared by the register-machine tests: variants, opcodes, random programs and data.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/computer/instruction_sets.h"
#include "symbolic_regression/computer/kernel_kind.h"
#include "symbolic_regression/computer/machine.h"
#include "symbolic_regression/utils/dataset.h"
#include "tests/support/row_interpreter.h"
#include "tests/support/xorshift.h"

namespace MachineTests {

using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::Code;
using SymbolicRegression::Computer::Instruction;

using TestSupport::ForEachType;
using TestSupport::RowInterpreter;
using TestSupport::Xorshift;

template <typename T>
using Dataset = SymbolicRegression::Utils::AlignedDataset<T>;

template <typename T, typename TSet>
using Machine = SymbolicRegression::Computer::Machine<T, 64, TSet>;

/// A value type with the instruction set it runs: one of the six variants.
template <typename TValue, typename TSet>
struct Variant {
    using T = TValue;
    using Set = TSet;
};

/// The six variants, for typed tests.
using AllVariants = testing::Types<Variant<float, SymbolicRegression::Computer::SimpleSet>,
                                   Variant<double, SymbolicRegression::Computer::SimpleSet>,
                                   Variant<float, SymbolicRegression::Computer::MathSet>,
                                   Variant<double, SymbolicRegression::Computer::MathSet>,
                                   Variant<float, SymbolicRegression::Computer::FuzzySet>,
                                   Variant<double, SymbolicRegression::Computer::FuzzyDoubleSet>>;

/// Opcode of instruction type I in set Tuple.
template <typename I, typename Tuple>
constexpr uint32_t OpcodeOf() {
    uint32_t op = 0;
    bool found = false;
    [&]<size_t... K>(std::index_sequence<K...>) {
        ((found = found || std::is_same_v<I, std::tuple_element_t<K, Tuple>>, op += found ? 0 : 1),
         ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
    return op;
}

/// Opcode of instruction type I in Tuple, or `otherwise` when the set lacks it.
template <typename I, typename Tuple>
constexpr uint32_t OpcodeOr(uint32_t otherwise) {
    return OpcodeOf<I, Tuple>() < std::tuple_size_v<Tuple> ? OpcodeOf<I, Tuple>() : otherwise;
}

/// A random program that keeps the register invariant: instruction k reads
/// registers below inputCount + constCount + k.
template <typename T, typename TSet>
Code<T> RandomProgram(CodeSettings const& settings, Xorshift& rng) {
    Code<T> code(settings);
    for (T& c : code.mConstants) {
        c = static_cast<T>(rng.Uniform(-2.0, 2.0));
    }
    uint32_t const first = settings.inputCount + settings.constCount;
    for (uint32_t k = 0; k < settings.codeSize; ++k) {
        Instruction& ins = code.mInstructions[k];
        ins.a = rng.Below(first + k);
        ins.b = rng.Below(first + k);
        ins.opcode = rng.Below(std::tuple_size_v<TSet>);
    }
    code.mMask = ~0ull;
    return code;
}

/// A data set whose every value, tails of the last batches included, is set:
/// features uniform in [lo, hi), targets from the same range.
template <typename T>
void FillRandom(Dataset<T>& data, Xorshift& rng, double lo, double hi) {
    size_t const stored = data.mBatchCount * 64;
    for (auto const& column : data.mX) {
        for (size_t r = 0; r < stored; ++r) {
            column->mData[r] = static_cast<T>(rng.Uniform(lo, hi));
        }
    }
    for (auto const& column : data.mY) {
        for (size_t r = 0; r < stored; ++r) {
            column->mData[r] = static_cast<T>(rng.Uniform(lo, hi));
        }
    }
}

/// Same bits, or both NaN.
template <typename T>
bool SameValue(T x, T y) {
    return std::memcmp(&x, &y, sizeof(T)) == 0 || (std::isnan(x) && std::isnan(y));
}

}  // namespace MachineTests
