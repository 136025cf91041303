// Rows x instructions per second of the register machine against a naive row-at-a-time interpreter.
#include <benchmark/benchmark.h>
#include <math.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "symbolic_regression/computer/code_mapping.h"
#include "symbolic_regression/computer/instruction_sets.h"
#include "symbolic_regression/computer/machine.h"
#include "symbolic_regression/utils/random.h"

namespace {

using SymbolicRegression::CodeSettings;
using SymbolicRegression::Computer::Code;
using SymbolicRegression::Computer::Instruction;
namespace SR = SymbolicRegression::Computer;

template <typename T>
using Dataset = SymbolicRegression::Utils::Dataset<T, 64, 32>;

constexpr CodeSettings settings{3, 8, 32, 1};

// Instruction groups: the set the machine runs and the opcodes drawn from it.
struct Basic {
    template <typename T>
    using Set = SR::SimpleSet;
    static constexpr uint32_t first = 0, count = 6;
    static constexpr double lo = -2, hi = 2;
};
struct Fuzzy {
    template <typename T>
    using Set = std::conditional_t<std::is_same_v<T, float>, SR::FuzzySet, SR::FuzzyDoubleSet>;
    static constexpr uint32_t first = 0, count = 8;
    static constexpr double lo = 0, hi = 1;
};
struct Advanced {
    template <typename T>
    using Set = SR::MathSet;
    static constexpr uint32_t first = 6, count = 9;
    static constexpr double lo = -2, hi = 2;
};

struct Xorshift {
    uint64_t state;
    uint64_t Next() { return state = SymbolicRegression::Utils::XorshiftStep(state); }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * (Next() >> 11) * 0x1p-53; }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

// The reference: every instruction decoded by a switch, for every row.
enum class Op {
    add,
    mul,
    sq2,
    sub,
    div,
    nop,
    sqrt,
    exp,
    log,
    asin,
    acos,
    sin,
    cos,
    tanh,
    pow,
    f_and,
    f_or,
    f_xor,
    f_impl,
    f_nand,
    f_nor,
    f_nxor,
    f_nimpl
};

template <typename TSet>
std::vector<Op> OpsOf() {
    static char const* const names[] = {"add",    "mul",    "sq2",   "sub",    "div",    "nop",
                                        "sqrt",   "exp",    "log",   "asin",   "acos",   "sin",
                                        "cos",    "tanh",   "pow",   "f_and",  "f_or",   "f_xor",
                                        "f_impl", "f_nand", "f_nor", "f_nxor", "f_nimpl"};
    std::vector<Op> ops;
    for (auto const& row : SR::CodeGen::MakeInstructionTable<TSet>()) {
        std::string name = row.name;
        if (name.size() > 2 && name.ends_with("_d")) {
            name.resize(name.size() - 2);
        }
        for (size_t i = 0; i < std::size(names); ++i) {
            if (name == names[i]) {
                ops.push_back(static_cast<Op>(i));
            }
        }
    }
    return ops;
}

/// The platform function of T's precision: f for float, d for double.
template <typename T>
T Lib(float (*f)(float), double (*d)(double), T a) {
    if constexpr (std::is_same_v<T, float>) {
        return f(a);
    } else {
        return d(a);
    }
}

template <typename T>
T Apply(Op op, T a, T b) {
    T const one = 1;
    switch (op) {
        case Op::add:
            return a + b;
        case Op::mul:
            return a * b;
        case Op::sq2:
            return a * a;
        case Op::sub:
            return a - b;
        case Op::div:
            return a / b;
        case Op::nop:
            return a;
        case Op::sqrt:
            return Lib(::sqrtf, ::sqrt, a);
        case Op::exp:
            return Lib(::expf, ::exp, a);
        case Op::log:
            return Lib(::logf, ::log, a);
        case Op::asin:
            return Lib(::asinf, ::asin, a);
        case Op::acos:
            return Lib(::acosf, ::acos, a);
        case Op::sin:
            return Lib(::sinf, ::sin, a);
        case Op::cos:
            return Lib(::cosf, ::cos, a);
        case Op::tanh:
            return Lib(::tanhf, ::tanh, a);
        case Op::pow:
            if constexpr (std::is_same_v<T, float>) {
                return ::powf(a, b);
            } else {
                return ::pow(a, b);
            }
        case Op::f_and:
            return a * b;
        case Op::f_or:
            return (a + b) - (a * b);
        case Op::f_xor:
            return ((a * T(-2)) * b) + (a + b);
        case Op::f_impl:
            return (a * b) + (one - a);
        case Op::f_nand:
            return one - (a * b);
        case Op::f_nor:
            return (a * b) + (one - (a + b));
        case Op::f_nxor:
            return (a * (b + b)) + (one - (a + b));
        case Op::f_nimpl:
            return (one - b) * a;
    }
    return a;
}

template <typename T>
class NaiveInterpreter {
public:
    NaiveInterpreter(Code<T> const& code, std::vector<Op> const& ops) : mCode(code) {
        for (Instruction const& ins : code.mInstructions) {
            mOps.push_back(ops[ins.opcode]);
        }
    }

    /// Output of row r, one instruction at a time.
    T Row(Dataset<T> const& data, size_t r) const {
        constexpr uint32_t first = settings.inputCount + settings.constCount;
        T reg[first + settings.codeSize];
        for (uint32_t x = 0; x < settings.inputCount; ++x) {
            reg[x] = data.mX[x]->mData[r];
        }
        for (uint32_t j = 0; j < settings.constCount; ++j) {
            reg[settings.inputCount + j] = mCode.mConstants[j];
        }
        for (uint32_t k = 0; k < settings.codeSize; ++k) {
            Instruction const& ins = mCode.mInstructions[k];
            reg[first + k] = Apply(mOps[k], reg[ins.a], reg[ins.b]);
        }
        return reg[first + settings.codeSize - 1];
    }

    double SqErr(Dataset<T> const& data) const {
        double sum = 0;
        T const* y = data.DataY(0);
        for (size_t r = 0; r < data.mRowCount; ++r) {
            T const d = Row(data, r) - y[r];
            sum += static_cast<double>(d * d);
        }
        return sum;
    }

private:
    Code<T> mCode;
    std::vector<Op> mOps;
};

/// The data, a program of the group whose 32 instructions all reach the
/// output (instruction k reads instruction k - 1) and whose output is finite
/// on every row, and the naive interpreter of that program.
template <typename T, typename TGroup>
struct Workload {
    using Set = typename TGroup::template Set<T>;
    Dataset<T> data;
    Code<T> code{settings};
    std::vector<Op> ops = OpsOf<Set>();

    explicit Workload(size_t rows) : data(rows, settings) {
        Xorshift rng{0x2545f4914f6cdd1dull};
        for (size_t r = 0; r < data.mBatchCount * 64; ++r) {
            for (auto const& column : data.mX) {
                column->mData[r] = static_cast<T>(rng.Uniform(TGroup::lo, TGroup::hi));
            }
            data.mY[0]->mData[r] = static_cast<T>(rng.Uniform(TGroup::lo, TGroup::hi));
        }
        uint32_t const first = settings.inputCount + settings.constCount;
        for (int attempt = 0; attempt < 100000; ++attempt) {
            for (T& c : code.mConstants) {
                c = static_cast<T>(rng.Uniform(TGroup::lo, TGroup::hi));
            }
            for (uint32_t k = 0; k < settings.codeSize; ++k) {
                Instruction& ins = code.mInstructions[k];
                ins.a = k == 0 ? rng.Below(settings.inputCount) : first + k - 1;
                ins.b = rng.Below(first + k);
                ins.opcode = TGroup::first + rng.Below(TGroup::count);
            }
            code.mMask = ~0ull;
            NaiveInterpreter<T> naive(code, ops);
            bool finite = true;
            for (size_t r = 0; r < std::min<size_t>(rows, 1000) && finite; ++r) {
                finite = std::isfinite(naive.Row(data, r));
            }
            if (finite) {
                return;
            }
        }
    }

    /// Share of rows whose output is finite, set by Check.
    double finiteShare = 0;

    /// Empty when the machine's outputs equal the interpreter's on every row.
    std::string Check() {
        SR::Machine<T, 64, Set> machine(settings);
        Dataset<T> out(data.mRowCount, settings);
        for (size_t x = 0; x < settings.inputCount; ++x) {
            std::memcpy(out.mX[x]->mData, data.mX[x]->mData, data.mBatchCount * 64 * sizeof(T));
        }
        machine.SetConstants(code);
        for (size_t b = 0; b < out.mBatchCount; ++b) {
            machine.mProcessor.Execute(code, out, machine.mMemory, b, true);
            machine.GetY(out, b);
        }
        NaiveInterpreter<T> naive(code, ops);
        for (size_t r = 0; r < data.mRowCount; ++r) {
            T const want = naive.Row(data, r);
            T const got = out.DataY(0)[r];
            if (std::memcmp(&want, &got, sizeof(T)) != 0 &&
                !(std::isnan(want) && std::isnan(got))) {
                return "machine and interpreter differ in row " + std::to_string(r);
            }
            finiteShare += std::isfinite(got) ? 1.0 / static_cast<double>(data.mRowCount) : 0.0;
        }
        return {};
    }
};

// The product runs with flush-to-zero and denormals-are-zero; so do both contenders.
void SetFlushToZero() {
    _mm_setcsr(_mm_getcsr() | 0x8040);
}

template <typename T, typename TGroup>
void BM_Machine(benchmark::State& state) {
    SetFlushToZero();
    Workload<T, TGroup> work(static_cast<size_t>(state.range(0)));
    if (std::string const error = work.Check(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["finite"] = work.finiteShare;
    SR::Machine<T, 64, typename Workload<T, TGroup>::Set> machine(settings);
    std::vector<size_t> const all;
    for (auto _ : state) {
        auto result = machine.ComputeSqErr(work.data, work.code, all, true);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * settings.codeSize);
}

template <typename T, typename TGroup>
void BM_Naive(benchmark::State& state) {
    SetFlushToZero();
    Workload<T, TGroup> work(static_cast<size_t>(state.range(0)));
    NaiveInterpreter<T> naive(work.code, work.ops);
    for (auto _ : state) {
        double sum = naive.SqErr(work.data);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * settings.codeSize);
}

#define PEXIL_MACHINE_BENCH(T, G)                                                                \
    BENCHMARK_TEMPLATE(BM_Machine, T, G)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond); \
    BENCHMARK_TEMPLATE(BM_Naive, T, G)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)

PEXIL_MACHINE_BENCH(float, Basic);
PEXIL_MACHINE_BENCH(float, Fuzzy);
PEXIL_MACHINE_BENCH(float, Advanced);
PEXIL_MACHINE_BENCH(double, Basic);
PEXIL_MACHINE_BENCH(double, Fuzzy);
PEXIL_MACHINE_BENCH(double, Advanced);

}  // namespace

BENCHMARK_MAIN();
