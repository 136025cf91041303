// A row-at-a-time interpreter of a program: every instruction decoded by opcode for every row,
// through its instruction type's scalar Eval. The machine tests compare the batch machine with
// it; the machine benchmark times it as the naive baseline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/utils/dataset.h"

namespace TestSupport {

/// Calls f(std::type_identity<Type>{}, index) for every type of a tuple, in order.
template <typename Tuple, typename F>
void ForEachType(F&& f) {
    [&]<size_t... I>(std::index_sequence<I...>) {
        (f(std::type_identity<std::tuple_element_t<I, Tuple>>{}, I), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

/// Scalar value of opcode `op` of TSet, dispatched per call.
template <typename TSet, typename T>
T EvalScalar(uint32_t op, T a, T b) {
    T r = T(0);
    ForEachType<TSet>([&](auto type, size_t i) {
        using I = typename decltype(type)::type;
        if (i == op) {
            r = I::Eval(a, b);
        }
    });
    return r;
}

template <typename T, typename TSet>
class RowInterpreter {
public:
    RowInterpreter(SymbolicRegression::Computer::Code<T> const& code,
                   SymbolicRegression::CodeSettings const& settings)
        : mCode(code),
          mSettings(settings),
          mRegisters(settings.inputCount + settings.constCount + settings.codeSize) {}

    /// Output of the last instruction for one row, one instruction at a time.
    T Row(SymbolicRegression::Utils::AlignedDataset<T> const& data, size_t row) {
        for (uint32_t x = 0; x < mSettings.inputCount; ++x) {
            mRegisters[x] = data.mX[x]->mData[row];
        }
        for (uint32_t j = 0; j < mSettings.constCount; ++j) {
            mRegisters[mSettings.inputCount + j] = mCode.mConstants[j];
        }
        uint32_t const first = mSettings.inputCount + mSettings.constCount;
        for (uint32_t k = 0; k < mSettings.codeSize; ++k) {
            auto const& ins = mCode.mInstructions[k];
            mRegisters[first + k] =
                EvalScalar<TSet>(ins.opcode, mRegisters[ins.a], mRegisters[ins.b]);
        }
        return mRegisters.back();
    }

private:
    SymbolicRegression::Computer::Code<T> mCode;
    SymbolicRegression::CodeSettings mSettings;
    std::vector<T> mRegisters;
};

}  // namespace TestSupport
