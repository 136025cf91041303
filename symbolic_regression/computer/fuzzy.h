// The fuzzy-logic instruction types, single (f_and ...) and double (f_and_d ...) precision.
#pragma once

#include <cstdint>
#include <string_view>

#include "symbolic_regression/computer/kernel_kind.h"

namespace SymbolicRegression::Computer::Instructions::Fuzzy {

// For operands 0 and 1 each operation gives its Boolean truth value; between
// them it interpolates, and nothing is clamped. The steps run exactly in the
// order written, each rounded to T: another order of the same formula gives
// other results for many operands (1 - (a + b) is not (1 - a) - b). The
// operand order of a sum or product only decides which NaN comes out when
// both are NaN: the vector kernels pass on the right operand's, so the order
// written fixes the NaN of an AVX2 build (changing it changes results). The
// portable kernels leave that order to the compiler: where both operands of
// an instruction are NaN, they may give the other NaN (another sign), and
// not the same one on every row of a batch.
namespace Detail {

struct And {
    static constexpr uint32_t arity = 2;
    static constexpr KernelKind kind = KernelKind::Arithmetic;
    template <typename V>
    static V Eval(V a, V b) {
        return a * b;
    }
};

struct Or : And {
    template <typename V>
    static V Eval(V a, V b) {
        return (b + a) - (a * b);
    }
};

struct Xor : And {
    template <typename V>
    static V Eval(V a, V b) {
        return ((a * V(-2)) * b) + (b + a);
    }
};

struct Impl : And {
    template <typename V>
    static V Eval(V a, V b) {
        return (a * b) + (V(1) - a);
    }
};

struct Nand : And {
    template <typename V>
    static V Eval(V a, V b) {
        return V(1) - (a * b);
    }
};

struct Nor : And {
    template <typename V>
    static V Eval(V a, V b) {
        return (a * b) + (V(1) - (b + a));
    }
};

struct Nxor : And {
    template <typename V>
    static V Eval(V a, V b) {
        return (a * (b + b)) + (V(1) - (b + a));
    }
};

struct Nimpl : And {
    template <typename V>
    static V Eval(V a, V b) {
        return a * (V(1) - b);
    }
};

}  // namespace Detail

struct f_and : Detail::And {
    static constexpr std::string_view name = "f_and";
    static constexpr std::string_view definition = "a *b";
};
struct f_or : Detail::Or {
    static constexpr std::string_view name = "f_or";
    static constexpr std::string_view definition = "a + b - a * b";
};
struct f_xor : Detail::Xor {
    static constexpr std::string_view name = "f_xor";
    static constexpr std::string_view definition = "a + b - 2.0f * a * b";
};
struct f_impl : Detail::Impl {
    static constexpr std::string_view name = "f_impl";
    static constexpr std::string_view definition = "1.0f - a + a * b";
};
struct f_nand : Detail::Nand {
    static constexpr std::string_view name = "f_nand";
    static constexpr std::string_view definition = "1.0f - a * b";
};
struct f_nor : Detail::Nor {
    static constexpr std::string_view name = "f_nor";
    static constexpr std::string_view definition = "1.0f - a - b + a * b";
};
struct f_nxor : Detail::Nxor {
    static constexpr std::string_view name = "f_nxor";
    static constexpr std::string_view definition = "1.0f - a - b + 2.0f * a * b";
};
struct f_nimpl : Detail::Nimpl {
    static constexpr std::string_view name = "f_nimpl";
    static constexpr std::string_view definition = "a *(1.0f - b)";
};

struct f_and_d : Detail::And {
    static constexpr std::string_view name = "f_and_d";
    static constexpr std::string_view definition = "a *b";
};
struct f_or_d : Detail::Or {
    static constexpr std::string_view name = "f_or_d";
    static constexpr std::string_view definition = "a + b - a * b";
};
struct f_xor_d : Detail::Xor {
    static constexpr std::string_view name = "f_xor_d";
    static constexpr std::string_view definition = "a + b - 2.0 * a * b";
};
struct f_impl_d : Detail::Impl {
    static constexpr std::string_view name = "f_impl_d";
    static constexpr std::string_view definition = "1.0 - a + a * b";
};
struct f_nand_d : Detail::Nand {
    static constexpr std::string_view name = "f_nand_d";
    static constexpr std::string_view definition = "1.0 - a * b";
};
struct f_nor_d : Detail::Nor {
    static constexpr std::string_view name = "f_nor_d";
    static constexpr std::string_view definition = "1.0 - a - b + a * b";
};
struct f_nxor_d : Detail::Nxor {
    static constexpr std::string_view name = "f_nxor_d";
    static constexpr std::string_view definition = "1.0 - a - b + 2.0 * a * b";
};
struct f_nimpl_d : Detail::Nimpl {
    static constexpr std::string_view name = "f_nimpl_d";
    static constexpr std::string_view definition = "a *(1.0 - b)";
};

}  // namespace SymbolicRegression::Computer::Instructions::Fuzzy
