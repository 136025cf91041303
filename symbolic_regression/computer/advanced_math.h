// The function instruction types: sqrt, exp, log, asin, acos, sin, cos, tanh, pow.
#pragma once

#include <math.h>

#include <cstdint>
#include <string_view>

#include "symbolic_regression/computer/kernel_kind.h"

namespace SymbolicRegression::Computer::Instructions::AdvancedMath {

// `Eval` calls the platform's function of the value's own precision (expf for
// float, exp for double): single-precision values are never widened.

struct sqrt {
    // Only sqrt has the SquareRoot kind, so the AVX kernel takes the vector square root of a whole
    // vector and calls Eval only for lanes that are negative or NaN. Every other function here
    // runs Eval one lane at a time.
    static constexpr std::string_view name = "sqrt";
    static constexpr uint32_t arity = 1;
    static constexpr std::string_view definition = "std::sqrt(a)";
    static constexpr KernelKind kind = KernelKind::SquareRoot;
    // The second operand is ignored at arity 1, but the kernels pass b anyway, so every Eval keeps
    // the two-argument shape.
    static float Eval(float a, float) { return ::sqrtf(a); }
    static double Eval(double a, double) { return ::sqrt(a); }
    /// Correctly rounded square root for a >= 0 (also -0), without a call.
    static float Inline(float a) { return __builtin_sqrtf(a); }
    static double Inline(double a) { return __builtin_sqrt(a); }
};

// expf overflows to infinity above about 88.7 and exp only above about 709.8, so the same program
// can give infinity in float and a finite value in double.
struct exp {
    static constexpr std::string_view name = "exp";
    static constexpr uint32_t arity = 1;
    static constexpr std::string_view definition = "std::exp(a)";
    // A Function kind goes to the scalar loop of the AVX kernel: one platform call per lane.
    static constexpr KernelKind kind = KernelKind::Function;
    static float Eval(float a, float) { return ::expf(a); }
    static double Eval(double a, double) { return ::exp(a); }
};

// log(0) is negative infinity, and log of a negative value is NaN.
struct log {
    static constexpr std::string_view name = "log";
    static constexpr uint32_t arity = 1;
    static constexpr std::string_view definition = "std::log(a)";
    static constexpr KernelKind kind = KernelKind::Function;
    static float Eval(float a, float) { return ::logf(a); }
    static double Eval(double a, double) { return ::log(a); }
};

// asin and acos give NaN for any input outside [-1, 1], such as 1.5.
struct asin {
    static constexpr std::string_view name = "asin";
    static constexpr uint32_t arity = 1;
    static constexpr std::string_view definition = "std::asin(a)";
    static constexpr KernelKind kind = KernelKind::Function;
    static float Eval(float a, float) { return ::asinf(a); }
    static double Eval(double a, double) { return ::asin(a); }
};

struct acos {
    static constexpr std::string_view name = "acos";
    static constexpr uint32_t arity = 1;
    static constexpr std::string_view definition = "std::acos(a)";
    static constexpr KernelKind kind = KernelKind::Function;
    static float Eval(float a, float) { return ::acosf(a); }
    static double Eval(double a, double) { return ::acos(a); }
};

// An infinite input gives NaN. A finite input of any size is reduced by the platform function
// itself.
struct sin {
    static constexpr std::string_view name = "sin";
    static constexpr uint32_t arity = 1;
    static constexpr std::string_view definition = "std::sin(a)";
    static constexpr KernelKind kind = KernelKind::Function;
    static float Eval(float a, float) { return ::sinf(a); }
    static double Eval(double a, double) { return ::sin(a); }
};

struct cos {
    static constexpr std::string_view name = "cos";
    static constexpr uint32_t arity = 1;
    static constexpr std::string_view definition = "std::cos(a)";
    static constexpr KernelKind kind = KernelKind::Function;
    static float Eval(float a, float) { return ::cosf(a); }
    static double Eval(double a, double) { return ::cos(a); }
};

// The result stays within [-1, 1] for every input that is not NaN; for example, tanh(1e10) and
// tanh(infinity) are both 1.
struct tanh {
    static constexpr std::string_view name = "tanh";
    static constexpr uint32_t arity = 1;
    static constexpr std::string_view definition = "std::tanh(a)";
    static constexpr KernelKind kind = KernelKind::Function;
    static float Eval(float a, float) { return ::tanhf(a); }
    static double Eval(double a, double) { return ::tanh(a); }
};

// This is the only two-operand function here. A negative base with a non-integer exponent gives
// NaN, and a zero base with a negative exponent gives infinity.
struct pow {
    static constexpr std::string_view name = "pow";
    static constexpr uint32_t arity = 2;
    static constexpr std::string_view definition = "std::pow(a, b)";
    static constexpr KernelKind kind = KernelKind::Function;
    static float Eval(float a, float b) { return ::powf(a, b); }
    // pow(-8, 1.0/3) is NaN, not -2, because the exponent is not an integer.
    static double Eval(double a, double b) { return ::pow(a, b); }
};

}  // namespace SymbolicRegression::Computer::Instructions::AdvancedMath
