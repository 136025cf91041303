// Runs the instructions of a program on one batch of rows.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/computer/kernel_kind.h"
#include "symbolic_regression/computer/kernels.h"
#include "symbolic_regression/computer/memory.h"
#include "symbolic_regression/utils/dataset.h"

namespace SymbolicRegression::Computer {

namespace Detail {

/// The batch kernel of every type of a set, indexed by opcode.
template <typename T, size_t BATCH, typename TInstructionSet>
struct KernelTable;

/// Kernels that call a mathematical function per lane.
template <typename TInstruction>
inline constexpr bool costlyKernel =
    TInstruction::kind == KernelKind::Function || TInstruction::kind == KernelKind::SquareRoot;

template <typename T, size_t BATCH, typename... TInstructions>
struct KernelTable<T, BATCH, std::tuple<TInstructions...>> {
    using Kernel = void (*)(T*, T const*, T const*);
    static constexpr std::array<Kernel, sizeof...(TInstructions)> kernels{
        &Kernels::Run<TInstructions, T, BATCH>...};
    /// Kernels that call a mathematical function per lane: worth checking
    /// whether their result batch already holds their value.
    static constexpr std::array<bool, sizeof...(TInstructions)> costly{
        costlyKernel<TInstructions>...};
    /// Costly kernels of one operand: their value on a feature column of a
    /// batch is worth keeping for other programs.
    static constexpr std::array<bool, sizeof...(TInstructions)> columnFunction{
        (costlyKernel<TInstructions> && TInstructions::arity == 1)...};
    /// Without costly kernels nothing is reused, so no version is kept.
    static constexpr bool anyCostly = (... || costlyKernel<TInstructions>);
};

/// The n lowest bits set, for n up to 64.
constexpr uint64_t LowBits(size_t n) noexcept {
    return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

/// The instructions of `code` to run on a batch, bit k for instruction k: with
/// onlyUsed those marked in `mMask`, else all. Instructions beyond codeSize
/// are ignored: they have no result batch.
template <typename T>
uint64_t ToRun(Code<T> const& code, uint32_t codeSize, bool onlyUsed) noexcept {
    assert(code.mInstructions.size() <= codeSize);
    uint64_t const all = LowBits(std::min(code.mInstructions.size(), size_t{codeSize}));
    return onlyUsed ? code.mMask & all : all;
}

}  // namespace Detail

/// The interpreter of one instruction set. It keeps only its settings and
/// works on the memory it is given.
template <typename T, typename TInstructionSet, size_t BATCH>
class Processor {
public:
    CodeSettings mSettings;

    explicit Processor(CodeSettings const& settings) : mSettings(settings) {
        // The instructions to run are walked as the bits of one 64-bit word.
        assert(settings.codeSize <= maxCodeSize);
    }

    /// Runs the instructions of `code` in order on batch b, each writing its
    /// result batch. With onlyUsed, instructions whose bit in `mMask` is clear
    /// are skipped. Both operands are fetched for every instruction that runs
    /// (an operand below inputCount is a feature column of the data set, any
    /// other a register); an opcode outside the set writes nothing.
    void Execute(Code<T> const& code, Utils::AlignedDataset<T, BATCH> const& data,
                 Memory<T, BATCH>& memory, size_t b, bool onlyUsed) const {
        using Table = Detail::KernelTable<T, BATCH, TInstructionSet>;
        uint32_t const inputs = mSettings.inputCount;
        T* const* registers = memory.mRegisters.data();
        T* const* results = registers + inputs + mSettings.constCount;
        auto operand = [&](uint32_t r) -> T const* {
            assert(r < memory.mRegisters.size());
            return r < inputs ? data.BatchX(r, b) : registers[r];
        };
        for (uint64_t run = Detail::ToRun(code, mSettings.codeSize, onlyUsed); run != 0;
             run &= run - 1) {
            size_t const k = static_cast<size_t>(std::countr_zero(run));
            Instruction const& instruction = code.mInstructions[k];
            T const* a = operand(instruction.a);
            T const* bb = operand(instruction.b);
            if (instruction.opcode >= Table::kernels.size()) {
                continue;
            }
            Table::kernels[instruction.opcode](results[k], a, bb);
            // Sets without function kernels reuse nothing: no history is kept.
            if constexpr (Table::anyCostly) {
                memory.mHistory.WroteResult(k);
            }
        }
    }
};

}  // namespace SymbolicRegression::Computer
