// The analysis of a program in passes from its first instruction to its last, without a walk.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/analysis_table.h"
#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/computer/complexity_info.h"
#include "symbolic_regression/computer/instruction.h"

namespace SymbolicRegression::Computer {

/// What the expression walks of Code find (IsConstExpression, Complexity),
/// found instead per register from the entries of its operands, which lie
/// below it: the instructions its expression reaches, whether it reads an
/// input, how many constant leaves it has, and its complexity counts. The
/// walk's used-constant list is not built: its length is ConstantLeaves()
/// and its entry j is ConstantLeaf(j), found by descending from the last
/// instruction. A pass costs about the same for every program, where the
/// walk's branches follow the random shape of each.
///
/// For shapes of at most maxRegisters registers (Supports); a search over a
/// wider data set walks instead. Leaf entries are set once, with the tables.
class ForwardAnalysis {
public:
    /// Registers of the largest shape analysed here: 41 bytes each.
    static constexpr size_t maxRegisters = 4096;

    static bool Supports(CodeSettings const& settings) noexcept {
        return size_t{settings.inputCount} + settings.constCount + settings.codeSize <=
               maxRegisters;
    }

    /// Tables for programs of this shape; empty when it is not supported.
    explicit ForwardAnalysis(CodeSettings const& settings)
        : mInputs(settings.inputCount), mFirstResult(settings.inputCount + settings.constCount) {
        if (!Supports(settings)) {
            return;
        }
        size_t const registers = size_t{mFirstResult} + settings.codeSize;
        mReach.assign(registers, 0);
        mLeaves.assign(registers, 0);
        mReadsInput.assign(registers, 0);
        mNodes.resize(settings.codeSize);
        mExpansions.assign(registers, 0);
        mPenalty.assign(registers, 0.0);
        mLeafBits.assign(registers, 0);
        for (uint32_t r = 0; r < mFirstResult; ++r) {
            mLeaves[r] = r >= mInputs ? 1 : 0;
            mReadsInput[r] = r < mInputs ? 1 : 0;
            // Constant j sets bit j mod 32, input i bit 32 + i mod 32.
            mLeafBits[r] =
                r >= mInputs ? uint64_t{1} << ((r - mInputs) % 32) : uint64_t{1} << (32 + r % 32);
        }
    }

    /// Rebuilds `mMask` as IsConstExpression does, leaving `mUsedConstants`
    /// as it was, and counts the constant leaves. Returns true when the
    /// expression reaches no input. The program must have the tables' shape
    /// (at least one instruction, at most codeSize) and operands below their
    /// instruction's result register. Instructions below `from` are taken as
    /// the tables hold them: the last call analysed the same program, whose
    /// instructions below `from` have kept their operands and arities since.
    template <typename T>
    bool Analyse(Code<T>& code, AnalysisTable const& ops, size_t from = 0) noexcept {
        size_t const count = code.mInstructions.size();
        assert(count >= 1 && mFirstResult + count <= mReach.size() && from < count);
        uint64_t const binary = ops.binary;
        uint32_t const first = mFirstResult;
        Instruction const* const instructions = code.mInstructions.data();
        uint64_t* const reach = mReach.data();
        uint64_t* const leaves = mLeaves.data();
        uint8_t* const readsInput = mReadsInput.data();
        Node* const nodes = mNodes.data();
        for (size_t k = from; k < count; ++k) {
            Instruction const& instruction = instructions[k];
            assert(instruction.a < first + k && instruction.b < first + k);
            // All ones when the opcode reads its second operand, else zero.
            uint64_t const second = uint64_t{0} - ((binary >> (instruction.opcode % 64)) & 1);
            uint64_t const secondLeaves = leaves[instruction.b] & second;
            reach[first + k] =
                (uint64_t{1} << k) | reach[instruction.a] | (reach[instruction.b] & second);
            leaves[first + k] = leaves[instruction.a] + secondLeaves;
            readsInput[first + k] = static_cast<uint8_t>(readsInput[instruction.a] |
                                                         (readsInput[instruction.b] & second));
            nodes[k] = Node{instruction.a, instruction.b, secondLeaves};
        }
        mLast = first + static_cast<uint32_t>(count - 1);
        code.mMask = reach[mLast];
        return readsInput[mLast] == 0;
    }

    /// Complexity counts of the program's expression as Code::Complexity's
    /// walk finds them (without formula text), by a pass over the
    /// instructions marked in `mMask`, which must be current for the
    /// program's operands and arities; the opcodes' penalties are read as the
    /// program has them now. Every penalty is a multiple of one half, so
    /// their sums do not depend on the order of the additions.
    template <typename T>
    ComplexityInfo Complexity(Code<T> const& code, AnalysisTable const& ops) noexcept {
        uint64_t const binary = ops.binary;
        uint32_t const first = mFirstResult;
        Instruction const* const instructions = code.mInstructions.data();
        uint64_t* const expansions = mExpansions.data();
        double* const penalty = mPenalty.data();
        uint64_t* const leafBits = mLeafBits.data();
        assert(code.mMask != 0 && first + 64 - std::countl_zero(code.mMask) <= mExpansions.size());
        auto const operands = [&](Instruction const& instruction, uint64_t& count, double& cost,
                                  uint64_t& bits) {
            bool const binaryOpcode = ((binary >> (instruction.opcode % 64)) & 1) != 0;
            uint64_t const second = uint64_t{0} - uint64_t{binaryOpcode};
            count = expansions[instruction.a] + (expansions[instruction.b] & second);
            cost = penalty[instruction.a] + (binaryOpcode ? penalty[instruction.b] : 0.0);
            bits = leafBits[instruction.a] | (leafBits[instruction.b] & second);
        };
        uint64_t count = 0;
        double cost = 0.0;
        uint64_t bits = 0;
        // Operands lie below their instruction: each is counted before it is read.
        for (uint64_t rest = code.mMask; rest != 0; rest &= rest - 1) {
            auto const k = static_cast<uint32_t>(std::countr_zero(rest));
            Instruction const& instruction = instructions[k];
            operands(instruction, count, cost, bits);
            expansions[first + k] = 1 + count;
            penalty[first + k] = ops.penalty[instruction.opcode % 64] + cost;
            leafBits[first + k] = bits;
        }
        // The last instruction counts as a node but, never expanded, adds no penalty.
        auto const last = static_cast<uint32_t>(63 - std::countl_zero(code.mMask));
        operands(instructions[last], count, cost, bits);
        return ComplexityInfo{1 + count, static_cast<uint64_t>(std::popcount(bits & 0xffffffffU)),
                              static_cast<uint64_t>(std::popcount(bits >> 32)), cost,
                              std::string()};
    }

    /// Entries of the used-constant list of the program last analysed.
    uint64_t ConstantLeaves() const noexcept {
        assert(mLast < mLeaves.size());
        return mLeaves[mLast];
    }

    /// Entry j (below ConstantLeaves()) of that list: the walk meets the
    /// leaves of a second operand before those of the first. The operands
    /// are those Analyse counted, kept as they were: the list stands for the
    /// program as analysed, also after the program changes.
    uint32_t ConstantLeaf(uint64_t j) const noexcept {
        assert(j < ConstantLeaves());
        uint32_t r = mLast;
        // Each step goes to a lower register until a leaf, a constant one by the counts.
        while (r >= mFirstResult) {
            Node const& node = mNodes[r - mFirstResult];
            bool const second = j < node.secondLeaves;
            j -= second ? 0 : node.secondLeaves;
            r = second ? node.b : node.a;
        }
        return r - mInputs;
    }

private:
    // An instruction's operands as counted; secondLeaves is 0 when its
    // opcode reads only the first.
    struct Node {
        uint32_t a;
        uint32_t b;
        uint64_t secondLeaves;
    };

    uint32_t mInputs;
    uint32_t mFirstResult;
    uint32_t mLast = 0;                ///< result register of the last instruction analysed
    std::vector<uint64_t> mReach;      ///< bit k: the register's expression reaches instruction k
    std::vector<uint64_t> mLeaves;     ///< constant leaves of the register's expression
    std::vector<uint8_t> mReadsInput;  ///< 1 when the register's expression reads an input
    std::vector<Node> mNodes;          ///< per instruction
    // Per register, for Complexity: expansions of the walk below it, their
    // summed penalties, and the bits of its distinct leaves.
    std::vector<uint64_t> mExpansions;
    std::vector<double> mPenalty;
    std::vector<uint64_t> mLeafBits;
};

}  // namespace SymbolicRegression::Computer
