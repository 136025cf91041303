// Working state of one search call: mutations, statistics, the child record and its analysis.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "symbolic_regression/code_settings.h"
#include "symbolic_regression/computer/analysis_table.h"
#include "symbolic_regression/computer/code.h"
#include "symbolic_regression/computer/complexity_info.h"
#include "symbolic_regression/computer/forward_analysis.h"
#include "symbolic_regression/hillclimb/code_mutation.h"
#include "symbolic_regression/hillclimb/const_mutation.h"
#include "symbolic_regression/hillclimb/evaluated_code.h"
#include "symbolic_regression/hillclimb/parent_errors.h"
#include "symbolic_regression/utils/dataset.h"
#include "symbolic_regression/utils/error_calculator.h"
#include "symbolic_regression/utils/random.h"

namespace SymbolicRegression::HillClimb {

/// The analysis of the search's child across the attempts of one iteration:
/// whether it is current, from which instruction to analyse again, and which
/// used-constant list the next constant mutation reads.
///
/// The lag: a constant mutation reads the used-constant list of the child as
/// last analysed, never the changes of the structural mutation just before
/// it: in the first attempt the list of the slot the child was copied from,
/// later the list of the child after the last attempt that reshaped it (the
/// forward analysis's counts until List builds the child's own).
///
/// A structural mutation returns the instructions it may have reshaped; the
/// forward analysis goes again over the lowest of them and those after.
/// Shapes too wide for its tables (ForwardAnalysis::Supports) are walked.
template <typename T>
class ChildAnalysis {
public:
    explicit ChildAnalysis(CodeSettings const& settings)
        : mSettings(settings),
          mForward(settings),
          mWalkOnly(!Computer::ForwardAnalysis::Supports(settings)),
          mStack(2 * size_t{settings.codeSize}) {}

    /// Whether every analysis walks the expression.
    bool WalkOnly() const noexcept { return mWalkOnly; }
    size_t StackSize() const noexcept { return mStack.size(); }

    /// Copies the slot's program into the child, but not its used-constant
    /// list: until Constant runs, the analysis is the slot's, whose program
    /// must stay until then.
    void Start(Computer::Code<T>& child, Computer::Code<T> const& slot) {
        child.AssignProgram(slot);
        mList = &slot.mUsedConstants;
        mKnown = false;
        mCounted = false;
        mReshaped = 0;
    }

    /// The constant mutation of an attempt, after its structural mutation
    /// returned `reshaped` (CodeMutation given the opcodes' arities): it reads
    /// the list of the child as last analysed. Constant analyses the rest.
    template <typename TConstMutation>
    void MutateConstant(TConstMutation const& constMutation, Computer::Code<T>& child,
                        uint64_t reshaped) {
        mReshaped |= reshaped;
        mKnown = mKnown && reshaped == 0;
        if (mList == nullptr) {
            Computer::ForwardAnalysis const& forward = mForward;
            constMutation(child, forward.ConstantLeaves(),
                          [&forward](uint64_t j) { return forward.ConstantLeaf(j); });
        } else {
            std::vector<uint32_t> const& used = *mList;
            constMutation(child, used.size(), [&used](uint64_t j) { return used[j]; });
        }
    }

    /// Whether the child's output reaches no input, with `mMask` current.
    bool Constant(Computer::Code<T>& child, Computer::AnalysisTable const& ops) {
        return mKnown ? mConstant : Analyse(child, ops);
    }

    /// Builds the child's own used-constant list, which a kept program
    /// carries. Needs a current analysis (Constant).
    void List(Computer::Code<T>& child, Computer::AnalysisTable const& ops) {
        if (mList != &child.mUsedConstants) {
            child.IsConstExpression(mStack.data(), mSettings, ops);
            mList = &child.mUsedConstants;
        }
    }

    /// Complexity counts of the child (no formula text). Needs List.
    Computer::ComplexityInfo Complexity(Computer::Code<T> const& child,
                                        Computer::AnalysisTable const& ops) {
        return mWalkOnly ? child.Complexity(mStack.data(), mSettings, ops)
                         : mForward.Complexity(child, ops);
    }

private:
    // Analyses as much of the child as its mutations since the last analysis changed.
    bool Analyse(Computer::Code<T>& child, Computer::AnalysisTable const& ops) {
        if (mReshaped == 0 && child.mMask != 0) {
            // Unchanged since the copy: the slot's mask holds.
            mConstant = !child.MaskReadsInput(mSettings, ops);
        } else if (mWalkOnly) {
            mConstant = child.IsConstExpression(mStack.data(), mSettings, ops);
            mList = &child.mUsedConstants;
        } else {
            size_t const from = mCounted ? static_cast<size_t>(std::countr_zero(mReshaped)) : 0;
            mConstant = mForward.Analyse(child, ops, from);
            mCounted = true;
            mList = nullptr;
        }
        mReshaped = 0;
        mKnown = true;
        return mConstant;
    }

    CodeSettings mSettings;
    Computer::ForwardAnalysis mForward;
    bool mWalkOnly;
    std::vector<uint32_t> mStack;  ///< work stack of the walks
    /// The list the next constant mutation reads: the slot's, the child's
    /// own, or (null) the forward analysis's counts.
    std::vector<uint32_t> const* mList = nullptr;
    bool mKnown = false;  ///< mConstant and `mMask` hold for the child's instructions
    bool mConstant = false;
    bool mCounted = false;   ///< mForward holds this child's counts
    uint64_t mReshaped = 0;  ///< instructions reshaped since the last analysis
};

/// Everything one search call creates once and reuses in every iteration,
/// so that an iteration allocates nothing.
template <typename T, size_t BATCH, bool FUZZY>
struct SearchState {
    CodeMutation<FUZZY> codeMutation;
    ConstMutation<T, FUZZY> constMutation;
    double variance;                ///< of the first target column: the R² denominator
    std::vector<size_t> miniBatch;  ///< the one batch every iteration screens on
    ChildAnalysis<T> analysis;      ///< of the child between its mutations
    EvaluatedCode<T> child;
    ParentErrors parentErrors;  ///< of the population's programs on mini-batches
    double target;              ///< the R² at which the search ends

    /// Takes one draw, for the mini-batch list; every iteration overwrites the
    /// entry before using it, but the draw belongs to a seeded search's order.
    SearchState(CodeSettings const& settings, uint32_t opCount,
                Utils::AlignedDataset<T, BATCH> const& ds, double stoppingCriteria)
        : codeMutation(settings, opCount),
          variance(Utils::ErrorCalculator<T, BATCH>(ds).mVariance[0]),
          miniBatch(1, static_cast<size_t>(Utils::NextRandom() % ds.mBatchCount)),
          analysis(settings),
          child(settings),
          target(1.0 - stoppingCriteria) {}
};

}  // namespace SymbolicRegression::HillClimb
