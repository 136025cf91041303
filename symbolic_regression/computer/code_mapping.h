// Builds the instruction table (one InstructionInfo row per type) of an instruction set.
#pragma once

#include <cassert>
#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "symbolic_regression/computer/analysis_table.h"
#include "symbolic_regression/computer/instruction_info.h"

namespace SymbolicRegression::Computer::CodeGen {

/// Fills the rows of a table from the types of TInstructionSet.
template <typename TInstructionSet>
class CodeMapping {
public:
    static constexpr size_t size = std::tuple_size_v<TInstructionSet>;
    static_assert(size <= AnalysisTable::maxOpcodes, "the analysis keeps one bit per opcode");

    /// Writes id, arity, name and definition of rows N to the end, one row per
    /// step in id order. `table` must already hold one row per type.
    template <size_t N>
    static void Get(TInstructionSet const& set, std::vector<InstructionInfo>& table) {
        if constexpr (N < size) {
            assert(table.size() >= size);
            using TInstruction = std::tuple_element_t<N, TInstructionSet>;
            InstructionInfo& row = table[N];
            row.id = static_cast<uint32_t>(N);
            row.arity = TInstruction::arity;
            row.name = std::string(TInstruction::name);
            row.definition = std::string(TInstruction::definition);
            Get<N + 1>(set, table);
        }
    }
};

/// The complete table of a set: one row per type, row i describing opcode i.
template <typename TInstructionSet>
std::vector<InstructionInfo> MakeInstructionTable() {
    std::vector<InstructionInfo> table(CodeMapping<TInstructionSet>::size);
    CodeMapping<TInstructionSet>::template Get<0>(TInstructionSet{}, table);
    return table;
}

}  // namespace SymbolicRegression::Computer::CodeGen
