// The arithmetic instruction types: add, mul, sq2, sub, div, nop.
#pragma once

#include <cstdint>
#include <string_view>

#include "symbolic_regression/computer/kernel_kind.h"

namespace SymbolicRegression::Computer::Instructions::BasicMath {

// `Eval` takes either single values of T or vectors of T, so one expression
// defines the value of every lane in every kernel set. Each step is rounded
// to T on its own; a zero divisor gives the IEEE infinity or NaN.

struct add {
    static constexpr std::string_view name = "add";
    static constexpr uint32_t arity = 2;
    static constexpr std::string_view definition = "a + b";
    static constexpr KernelKind kind = KernelKind::Arithmetic;
    template <typename V>
    static V Eval(V a, V b) {
        return a + b;
    }
};

struct mul {
    static constexpr std::string_view name = "mul";
    static constexpr uint32_t arity = 2;
    static constexpr std::string_view definition = "a *b";
    static constexpr KernelKind kind = KernelKind::Arithmetic;
    template <typename V>
    static V Eval(V a, V b) {
        return a * b;
    }
};

struct sq2 {
    static constexpr std::string_view name = "sq2";
    static constexpr uint32_t arity = 1;
    static constexpr std::string_view definition = "a *a";
    static constexpr KernelKind kind = KernelKind::Arithmetic;
    template <typename V>
    static V Eval(V a, V) {
        return a * a;
    }
};

struct sub {
    static constexpr std::string_view name = "sub";
    static constexpr uint32_t arity = 2;
    static constexpr std::string_view definition = "a - b";
    static constexpr KernelKind kind = KernelKind::Arithmetic;
    template <typename V>
    static V Eval(V a, V b) {
        return a - b;
    }
};

struct div {
    static constexpr std::string_view name = "div";
    static constexpr uint32_t arity = 2;
    static constexpr std::string_view definition = "a / b";
    static constexpr KernelKind kind = KernelKind::Arithmetic;
    template <typename V>
    static V Eval(V a, V b) {
        return a / b;
    }
};

struct nop {
    static constexpr std::string_view name = "nop";
    static constexpr uint32_t arity = 1;
    static constexpr std::string_view definition = "a";
    static constexpr KernelKind kind = KernelKind::Copy;
    template <typename V>
    static V Eval(V a, V) {
        return a;
    }
};

}  // namespace SymbolicRegression::Computer::Instructions::BasicMath
